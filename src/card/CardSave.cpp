#include "card/CardSave.h"

#include <QDir>
#include <QFileInfo>

#include "database/DataModul.h"
#include "database/TableUndo.h"
#include "database/md5hash.h"
#include "platform/dataset/errors.h"
#include "platform/dbf/mdxindex.h"
#include "platform/dbf/table.h"

namespace card {
namespace {

// Every table the save will write, with its index read again where another
// workstation wrote it: an index that cannot be read (another program wrote
// the table without it) refuses the save here, before any row is written,
// so a refusal never leaves the card half saved.
// The card table is always written (its mark may be reset).
void checkBeforeWriting(ds::Table& card, std::initializer_list<ds::Table*> details) {
  std::vector<ds::Table*> tables{&card};
  for (ds::Table* t : details)
    if (t->Editing()) tables.push_back(t);
  for (ds::Table* t : tables) {
    if (!t->Active() || !t->dbfTable()) continue;
    dbf::Table& file = *t->dbfTable();
    ds::check(file.refresh());
    if (dbf::ProductionIndex* ix = dbf::ProductionIndex::of(file)) ds::check(ix->refresh());
  }
}

void postAndFlush(ds::Table& t) {
  if (!t.Active()) return;
  if (t.Editing()) t.Post();
  t.FlushBuffers();
}

}  // namespace

bool HashHoldsOnSave(const ds::Dataset& card, const QString& homeTerritory) {
  const QString hash = card.FieldByName(QStringLiteral("HASH"))->AsString().trimmed();
  const CardDigestTexts texts = DigestTextsOf(card);
  const QDate out = card.FieldByName(QStringLiteral("OUT_STAC"))->AsDate();
  if (!out.isValid() || out < QDate(2018, 12, 1)) return hash == MD5String(texts.policy);
  if (hash == MD5String(texts.full) || hash == MD5String(texts.shortText)) return true;
  return card.FieldByName(QStringLiteral("OBL"))->AsString().trimmed() == homeTerritory;
}

QString NormalizedServiceCode(const QString& uslug) {
  static const QString from = QString::fromUtf8("аАВсСеЕНКМоОрРТхХу");
  static const QString to = QStringLiteral("AABCCEEHKMOOPPTXXY");
  QString s;
  for (QChar c : uslug.trimmed()) {
    if (c == u' ') continue;
    const int i = from.indexOf(c);
    s += i >= 0 ? to[i] : c;
  }
  return s;
}

namespace {

// What the user had typed into a table that the save posts: the state and
// the values of its data fields, so that a save taken back leaves them in
// the window to be saved again.
struct PendingEdit {
  ds::Table* table;
  bool inserting;
  int recNo;
  std::vector<QVariant> values;
};

std::vector<PendingEdit> pendingEdits(const std::vector<ds::Table*>& tables) {
  std::vector<PendingEdit> out;
  for (ds::Table* t : tables) {
    if (!t->Active() || !t->Editing()) continue;
    PendingEdit p{t, t->State() == ds::DataSetState::Insert, t->RecNo(), {}};
    for (int i = 0; i < t->FieldCount(); ++i) p.values.push_back(t->Fields(i)->Value());
    out.push_back(std::move(p));
  }
  return out;
}

// Puts a table back into its edit with the values the user had; false when
// the row it was on is no longer there.
bool reenter(const PendingEdit& p) {
  ds::Table& t = *p.table;
  if (p.inserting) {
    t.Append();
  } else {
    if (t.RecNo() != p.recNo) return false;
    t.Edit();
  }
  for (int i = 0; i < t.FieldCount() && i < int(p.values.size()); ++i) {
    ds::Field* f = t.Fields(i);
    if (f->Kind() != ds::FieldKind::Data || f->ReadOnly || f->Value() == p.values[size_t(i)]) continue;
    f->SetValue(p.values[size_t(i)]);
  }
  return true;
}

QString native(const QString& path) { return QDir::toNativeSeparators(path); }

// The file a failure names and its reason ("path: reason", as the table
// layer says it; a detail's row may be written by the card's post), else
// the table of the step that failed and the whole message.
std::pair<QString, QString> fileAtFault(const QString& message, const ds::Table& step) {
  const qsizetype colon = message.indexOf(QStringLiteral(": "));
  if (colon > 0) {
    const QString path = message.left(colon);
    if (QFileInfo(path).isAbsolute() && QFileInfo(path).dir().exists()) return {path, message.mid(colon + 2)};
  }
  return {step.FilePath(), message};
}

// After a step failed: the rows the save wrote go back to what they were,
// and the user's edits back into the window. Returns what the user must be
// told beyond the failure itself; *whole: the card in the files is as it
// was before the save.
QString takeBackSave(bool* whole, TableUndo& undo, const std::vector<ds::Table*>& tables,
                     const std::vector<PendingEdit>& pending) {
  // The edits still open let go of their record locks first (the undo
  // takes them); the details before the card, whose scroll moves them.
  for (auto it = tables.rbegin(); it != tables.rend(); ++it)
    if ((*it)->Active() && (*it)->Editing()) (*it)->Cancel();
  const dbf::Status undone = undo.Undo();
  *whole = undone.ok();
  if (!undone.ok())
    return QString::fromUtf8("Вернуть карту к виду до сохранения не удалось: %1. Карта могла остаться сохраненной не "
                             "полностью: выполните «Переиндексирование базы данных», откройте карту, проверьте ее и "
                             "внесите изменения еще раз.")
        .arg(undone.message());
  QStringList lost;
  for (const PendingEdit& p : pending) {
    bool kept = false;
    try {
      kept = reenter(p);
    } catch (const ds::EDatabaseError&) {
    } catch (const ds::EAbort&) {
    }
    if (!kept) lost << native(p.table->FilePath());
  }
  if (!lost.isEmpty())
    return QString::fromUtf8("Карта в базе осталась такой, какой была до сохранения, но изменения строк файлов %1 в "
                             "окне не сохранились: внесите их еще раз.")
        .arg(lost.join(QStringLiteral(", ")));
  return QString::fromUtf8("Карта в базе осталась такой, какой была до сохранения, ваши изменения остались в окне.");
}

}  // namespace

void SaveCard(TData& data) {
  ds::Table& card = data.Stacion;
  ds::Table& oper = data.Operat;
  const std::vector<ds::Table*> tables{&card, &oper, &data.Death, &data.MTL, &data.Parents};
  checkBeforeWriting(card, {&oper, &data.Death, &data.MTL, &data.Parents});

  // Every write of the save is heard of, whichever handler makes it (the
  // card's post drops the death row of a card no longer a death), so that
  // a step that fails takes the earlier ones back.
  const std::vector<PendingEdit> pending = pendingEdits(tables);
  TableUndo undo;
  for (ds::Table* t : tables)
    if (t->Active()) undo.Watch(t->dbfTable());
  ds::Table* step = &card;
  try {
    if (!HashHoldsOnSave(card, QStringLiteral(HARVEL_HOME_TERRITORY))) {
      if (!card.Editing()) card.Edit();
      for (const char* name : {"KOD_MES", "MES_ACC1", "MES_ACC2", "MES_ACC3"}) {
        ds::Field* f = card.FieldByName(QString::fromLatin1(name));
        const QString text = f->AsString();
        if (text != text.toUpper()) f->SetAsString(text.toUpper());
      }
      card.FieldByName(QStringLiteral("HASH"))->SetAsString(QString());
      card.Post();
    }
    postAndFlush(card);

    step = &oper;
    if (oper.Active()) {
      if (oper.Editing()) {
        ds::Field* f = oper.FieldByName(QStringLiteral("USLUG"));
        const QString stored = f->AsString();
        const QString s = NormalizedServiceCode(stored);
        if (s != stored.trimmed() || stored.startsWith(u' ')) f->SetAsString(s);
        oper.Post();
      }
      oper.FlushBuffers();
    }
    for (ds::Table* t : {&data.Death, &data.MTL, &data.Parents}) {
      step = t;
      postAndFlush(*t);
    }
  } catch (const ds::EDatabaseError& e) {
    const auto [file, reason] = fileAtFault(e.message(), *step);
    bool whole = true;
    const QString after = undo.Empty() ? QString::fromUtf8("Карта в базе осталась такой, какой была до сохранения, "
                                                           "ваши изменения остались в окне.")
                                       : takeBackSave(&whole, undo, tables, pending);
    ds::DatabaseError(QString::fromUtf8("Карта не сохранена: ошибка при записи в файл %1:\n%2\n%3\nОсвободите место "
                                        "на диске или проверьте права на запись в этот файл, затем сохраните карту "
                                        "еще раз.")
                          .arg(native(file), reason, after));
  } catch (const ds::EAbort&) {
    // A rule refused the row and has told the user why.
    bool whole = true;
    const QString after = undo.Empty() ? QString() : takeBackSave(&whole, undo, tables, pending);
    if (!whole) ds::DatabaseError(QString::fromUtf8("Карта не сохранена.\n") + after);
    throw;
  }
}

}  // namespace card
