#include "card/CardSave.h"

#include "database/DataModul.h"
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

void SaveCard(TData& data) {
  ds::Table& card = data.Stacion;
  checkBeforeWriting(card, {&data.Operat, &data.Death, &data.MTL, &data.Parents});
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

  ds::Table& oper = data.Operat;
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
  for (ds::Table* t : {&data.Death, &data.MTL, &data.Parents}) postAndFlush(*t);
}

}  // namespace card
