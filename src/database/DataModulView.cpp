// What the windows show of the current card and stage, and the hooks through
// which the data module tells them: the card editor's refresh after a move
// (with the card's identification), the stage panel, the edit marks, the
// data-change rules and the document kind.
#include "DataModul.h"

#include "database/md5hash.h"
#include "platform/dbf/numbertext.h"

namespace {

// A card whose POL_OBL differs from this code, with OPLAT 1, is what the data-change rule below
// reports to the card window.
QString homeTerritory() { return QStringLiteral(HARVEL_HOME_TERRITORY); }

// A column the dataset lacks gives an empty text, so it adds nothing to a digest.
QString trimmed(const ds::Dataset& d, const char* field) {
  const ds::Field* f = d.FindField(QString::fromLatin1(field));
  return f ? f->AsString().trimmed() : QString();
}

// The day identification by the policy alone stopped counting for the card
// editor's display.
const QDate kFullDigestFrom(2018, 12, 1);

}  // namespace

// A null or invalid value gives an empty text. A value that converts to a number is formatted by
// dbf::numberText, and any other value falls back to its own trimmed text.
QString CardNumberText(const QVariant& id) {
  if (id.isNull() || !id.isValid()) return {};
  bool ok = false;
  const double v = id.toDouble(&ok);
  return ok ? dbf::numberText(v) : id.toString().trimmed();
}

// Each digest text is a prefix of the next: if ID gives "12" and MCOD "77", then shortText is
// "1277", POLIS "5" makes policy "12775", and SERIA "" with NUMBER "9" makes full "127759".
CardDigestTexts DigestTextsOf(const ds::Dataset& card) {
  CardDigestTexts t;
  t.shortText = CardNumberText(card.FieldByName(QStringLiteral("ID"))->Value()).trimmed() + trimmed(card, "MCOD");
  t.policy = t.shortText + trimmed(card, "POLIS");
  t.full = t.policy + trimmed(card, "SERIA") + trimmed(card, "NUMBER");
  return t;
}

bool IdentifiedForDisplay(const ds::Dataset& card) {
  const QString hash = card.FieldByName(QStringLiteral("HASH"))->AsString();
  if (hash.trimmed().isEmpty()) return false;
  const CardDigestTexts t = DigestTextsOf(card);
  if (hash == MD5String(t.full)) return true;
  const QDate out = card.FieldByName(QStringLiteral("OUT_STAC"))->AsDate();
  const bool before = !out.isValid() || out < kFullDigestFrom;
  return before && hash == MD5String(t.policy);
}

// A closed Stacion gives the default view with every flag as the type initialises it. The
// sub-tables add their flags only when they are open and have rows.
TData::CardView TData::CurrentCardView() {
  CardView v;
  if (!Stacion.Active()) return v;
  auto f = [this](const char* n) { return Stacion.FieldByName(QString::fromLatin1(n)); };
  v.numbered = f("ID")->AsFloat() > 0;
  // Sanctions need the current Sank row's ID to be at least 1.
  v.sanctions = Sank.Active() && !Sank.IsEmpty() && Sank.FieldByName("ID")->AsFloat() >= 1;
  v.sickLeave = f("BL1_START")->AsDate().isValid();
  // INTOXICAT holds bit flags: 1 is alcohol and 2 is narcotic, so a value of 3 sets both.
  const qint64 intox = f("INTOXICAT")->AsInteger();
  v.narcotic = intox & 2;
  v.alcohol = intox & 1;
  v.operations = Operat.Active() && !Operat.IsEmpty();
  v.stages = MTL.Active() && !MTL.IsEmpty();
  v.representative = Parents.Active() && !Parents.IsEmpty();
  // Without a DayKalc hook, bedDays keeps its default value.
  if (DayKalc)
    v.bedDays = DayKalc(f("OUT_STAC_T")->AsString(), f("IN_STAC_T")->AsString(), f("OUT_STAC")->AsDate(),
                        f("IN_STAC")->AsDate(), 1, int(f("TIP_STAC")->AsInteger()));
  // An invalid date gives an empty text, so a missing date shows as a blank after its label.
  auto d = [&](const char* n) { return f(n)->AsDate().toString("dd.MM.yyyy"); };
  v.statusLine = QString::fromUtf8("Дата рождения: ") + d("DR") + QString::fromUtf8("         Поступил: ") + d("IN_STAC") +
                 QString::fromUtf8("         Выбыл: ") + d("OUT_STAC");
  // Only a card that has a treatment stage has been sent for identification.
  v.identShown = v.stages;
  // Without a stage, identified, identText and mcod keep their defaults.
  if (v.identShown) {
    v.identified = IdentifiedForDisplay(Stacion);
    v.identText = QString::fromUtf8(v.identified ? "Запись идентифицирована" : "Запись не прошла идентификацию!");
    v.mcod = f("MCOD")->AsString().trimmed();
  }
  return v;
}

// Sank's scroll comes here too, so the editor also refreshes when the sanction row moves.
void TData::StacionAfterScroll() {
  // Nothing until the opening has reached the operations, and nothing
  // without the card editor.
  if (!Operat.Active() || !CardScrolled) return;
  const CardView v = CurrentCardView();
  CardScrolled(v);
  if (ShowStatusLine) ShowStatusLine(v.statusLine);
}

// Slots 1 to 3 are read from ACCOMP1..3 and ACCOMP_L1..3. Slot i counts as filled when its ACCOMP
// text is not blank.
TData::StageView TData::CurrentStageView() {
  StageView v;
  if (!MTL.Active() || MTL.IsEmpty()) return v;
  for (int i = 0; i < 3; ++i) {
    v.accomp[i] = !MTL.FieldByName(QStringLiteral("ACCOMP%1").arg(i + 1))->AsString().trimmed().isEmpty();
    v.accompKind[i] = AccompKindText(int(MTL.FieldByName(QStringLiteral("ACCOMP_L%1").arg(i + 1))->AsInteger()));
  }
  v.serviceStage = MTL.FieldByName(QStringLiteral("VIDMTL"))->AsInteger() == 1;
  return v;
}

void TData::MTLAfterScroll() {
  // Stage views wait until Mes is open, much as card views wait for Operat.
  if (!Mes.Active() || !StageScrolled) return;
  StageScrolled(CurrentStageView());
}

// Each hook tests its window callback only when it fires, so windows can set or clear their
// callbacks after this runs.
void TData::attachWindowHooks() {
  auto mark = [this](ds::Dataset&) {
    if (EditMarked) EditMarked();
  };
  Stacion.AfterEdit = mark;
  Sank.AfterEdit = mark;
  Operat.AfterEdit = mark;
  Operat.AfterInsert = mark;
  Death.AfterEdit = mark;
  MTL.BeforeEdit = mark;
  MTL.AfterEdit = mark;
  MTL.AfterInsert = mark;
  // A new card: the editor's citizenship lookup starts on Russia.
  Stacion.AfterInsert = [this](ds::Dataset&) {
    if (NewCardCitizenship) NewCardCitizenship(QStringLiteral("643"));
  };

  Stacion.AfterScroll = [this](ds::Dataset&) { StacionAfterScroll(); };
  Sank.AfterScroll = [this](ds::Dataset&) { StacionAfterScroll(); };
  MTL.AfterScroll = [this](ds::Dataset&) { MTLAfterScroll(); };

  // The card window is told whether the card is both from another territory and has OPLAT equal to
  // 1.
  StacSource.OnDataChange = [this](ds::DataSource&, ds::Field*) {
    if (!CardFormOpen || !CardDataChanged || !Stacion.Active()) return;
    CardDataChanged(Stacion.FieldByName("POL_OBL")->AsString().trimmed() != homeTerritory() &&
                    Stacion.FieldByName("OPLAT")->AsInteger() == 1);
  };
  MTLSource.OnDataChange = [this](ds::DataSource&, ds::Field*) {
    if (!CardFormOpen || !StagesChanged || !MTL.Active()) return;
    StagesChanged(!MTL.IsEmpty());
  };

  // When the dataset has no DOKUMENT field, one is added as an integer so the change hook has a
  // field to hang on.
  ds::Field* dokument = Stacion.FindField(QStringLiteral("DOKUMENT"));
  if (!dokument) dokument = Stacion.AddField(QStringLiteral("DOKUMENT"), ds::FieldType::Integer);
  dokument->OnChange = [this](ds::Field&) {
    if (DocumentKindChanged) DocumentKindChanged();
  };
}
