/*
 * Builds the service register: a query of the period's inpatient cards for one payment code, one
 * sheet row per card, and a fixed header. MakeTemplate lays out rows 1 to 10 once. Select must
 * open the query before Fill. Fill writes the hospital name, period and kind into the template's
 * empty cells, clears everything below kFirstRow, then writes card rows, totals and signatures.
 * RowOf reads the current card and looks codes up in lst_doc, Mes and Koika_old, falling back when
 * a handbook is closed or lacks the code.
 */
#include "exchange/ServiceRegister.h"

#include <QtMath>

#include "database/DataModul.h"
#include "platform/dbf/numbertext.h"
#include "platform/sheet/sheet.h"
#include "platform/widgets/longjob.h"

namespace {

QString S(const char* utf8) { return QString::fromUtf8(utf8); }

// The field text with surrounding spaces removed, so that several fields can be joined into one
// cell.
QString trimmed(ds::Dataset& d, const char* name) { return d.FieldByName(QString::fromLatin1(name))->AsString().trimmed(); }

// A handbook value, or a null variant when the handbook is closed or has no
// such row.
QVariant lookup(ds::Dataset& handbook, const char* key, const QVariant& value, const char* result) {
  // A null value is never looked up, and it yields a null variant just like a missing row.
  if (!handbook.Active() || value.isNull()) return {};
  return handbook.Lookup(QString::fromLatin1(key), value, QString::fromLatin1(result));
}

sheet::Font font(double size, bool bold = false) {
  sheet::Font f;
  f.name = QStringLiteral("Arial");
  f.size = size;
  f.bold = bold;
  return f;
}

}  // namespace

QStringList TServiceRegister::PaymentKinds() {
  return {S("Бюджет"), S("Платные услуги"), S("ДМС"), S("Другое")};
}

// Reads the bits in the fixed order 4, 2, 1. For example, flags 5 gives "ле.ди.", and 0 gives an
// empty text, which leaves the cell empty.
QString TServiceRegister::CareKinds(int flags) {
  QString s;
  if (flags & 4) s += S("ле.");
  if (flags & 2) s += S("ко.");
  if (flags & 1) s += S("ди.");
  return s;
}

// Codes 1 to 6 of RES_LECEN. Any other value, 0 included, gives an empty text, so the cell stays
// empty.
QString TServiceRegister::ResultText(int result) {
  switch (result) {
    case 1: return S("Выздоровление");
    case 2: return S("Улучшение");
    case 3: return S("Без перемен");
    case 4: return S("Ухудшение");
    case 5: return S("Здоров");
    case 6: return S("Смерть");
    default: return {};
  }
}

TServiceRegister::TServiceRegister(TData& data) : data_(data) {
  // The same calculated columns as the card list, on a query of our own.
  data_.AttachCardListColumns(cards_, false);  // the register reads the bed-days only
}

int TServiceRegister::Select(const QDate& start, const QDate& end, int paymentCode) {
  // Closing first drops the previous selection before its folder, SQL and parameters are replaced.
  cards_.Close();
  cards_.DatabaseName = data_.DataFolder();
  // The export's selection of the period's cards.
  cards_.SetSQL(QStringList{"select stacion.* from stacion where " +
                                TData::CardsOfPeriodCondition(QString(), QStringLiteral("out_from"), QStringLiteral("out_to")),
                            " and tip_stac = 1", " and oplat = :oplat",
                            " order by obl, oplat, FAMILY, NAME, FATHER, kod_mes, dr"});
  cards_.ParamByName(QStringLiteral("out_from"))->SetAsDate(start);
  cards_.ParamByName(QStringLiteral("out_to"))->SetAsDate(end);
  cards_.ParamByName(QStringLiteral("oplat"))->SetAsInteger(paymentCode);
  cards_.Open();
  // N9Click treats 0 as nothing to print, and Fill reads the count again to scale its gauge.
  return cards_.RecordCount();
}

// Works on the query's current card. position is the 1-based number shown in column 1, and columns
// are 1-based, hence col - 1 in the lambdas.
TServiceRegister::Row TServiceRegister::RowOf(int position) {
  ds::Dataset& c = cards_;
  Row row;
  auto text = [&row](int col, const QString& s) { row[size_t(col - 1)] = sheet::Value::text(s); };
  auto number = [&row](int col, double v) { row[size_t(col - 1)] = sheet::Value::number(v); };

  number(1, position);

  const QVariant docName = lookup(data_.lst_doc, "KOD", c.FieldByName("DOKUMENT")->Value(), "NAME");
  // A document code that lst_doc lacks, or a closed lst_doc, prints "Нет документов" above the
  // series and number.
  const QString doc = docName.isNull() ? S("Нет документов") : dbf::valueText(docName).trimmed();
  text(2, doc + QStringLiteral("\n ") + trimmed(c, "D_SERIA") + ' ' + trimmed(c, "D_NOMBER"));

  const QDate dr = c.FieldByName("DR")->AsDate();
  // The family name, then the first letters of name and patronymic each followed by a dot, with
  // the birth date on a second line. An invalid date leaves that line empty.
  text(3, trimmed(c, "FAMILY") + ' ' + c.FieldByName("NAME")->AsString().left(1) + '.' +
              c.FieldByName("FATHER")->AsString().left(1) + '.' + QStringLiteral("\n ") +
              (dr.isValid() ? dr.toString(QStringLiteral("dd.MM.yyyy")) : QString()));

  text(4, trimmed(c, "STAC_DIAG"));
  const QString mes = trimmed(c, "KOD_MES");
  text(5, mes);
  // Bed-days come from the calculated k_day column that the constructor attached to the query.
  const double days = double(c.FieldByName("k_day")->AsInteger());
  number(6, days);
  // The MES norm only for a real MES code: a short code is a placeholder.
  if (mes.size() > 2) {
    const QVariant norm = lookup(data_.Mes, "KOD", mes, "SROK");
    // A code absent from Mes gives a norm of 0, so column 8 repeats the fact. For example, 12 days
    // with norm 10 gives 2, and with no norm it gives 12.
    const double srok = norm.isNull() ? 0 : norm.toDouble();
    number(7, srok);
    number(8, days - srok);
  }

  // A profile missing from Koika_old prints "-" instead of an empty cell.
  const QVariant profile = lookup(data_.Koika_old, "TIP", c.FieldByName("PROFILE")->Value(), "PROFIL");
  text(9, profile.isNull() ? QStringLiteral("-") : dbf::valueText(profile).trimmed());
  text(10, ResultText(int(c.FieldByName("RES_LECEN")->AsInteger())));

  // The three accompanying diagnoses fill columns 11-13, 14-16 and 17-19 from ACCOMP1..3,
  // MES_ACC1..3 and ACCOMP_L1..3.
  for (int i = 0; i < 3; ++i) {
    const int col = 11 + 3 * i;
    const QByteArray n = QByteArray::number(i + 1);
    text(col, trimmed(c, ("ACCOMP" + n).constData()));
    text(col + 1, trimmed(c, ("MES_ACC" + n).constData()));
    text(col + 2, CareKinds(int(c.FieldByName(QString::fromLatin1("ACCOMP_L" + n))->AsInteger())));
  }
  // Empty texts leave their cells empty.
  for (sheet::Value& v : row)
    if (v.isText() && v.asText().isEmpty()) v = sheet::Value();
  return row;
}

// Writes only the fixed parts of the header. The cells Fill writes later, (1,4), (4,1) and (6,3),
// are merged and styled here but left empty.
void TServiceRegister::MakeTemplate(sheet::Sheet& s) {
  using sheet::HAlign;
  using sheet::Range;
  using sheet::VAlign;
  s.setName(QStringLiteral("Sheet1"));
  s.setPrintFooter(S("Страница &P"));
  print::PageSetup& page = s.pageSetup();
  page.paper = QPageSize::A4;
  page.orientation = print::Orientation::Landscape;
  page.marginsMm = QMarginsF(8, 10, 8, 12);
  // The sheet is printed at the page width, so the widths below only set the proportions of the
  // columns.
  page.fitToWidth = true;

  // Widths (twips) that show the longest words of the columns; the printout
  // scales them to the page width.
  const int widths[kColumns] = {450, 1300, 1600, 750, 900, 620, 550, 650, 1650, 1300,
                                750, 800, 1000, 750, 800, 1000, 750, 800, 1000};
  for (int c = 1; c <= kColumns; ++c) s.setColumnWidth(c, widths[c - 1]);
  s.setFont(Range::span(1, 1, 10, kColumns), font(8));

  s.setText(1, 2, S("Наименование учреждения"));
  s.merge(Range::span(1, 2, 1, 3));
  // Row 1, columns 4 to 13, will hold the hospital name that Fill writes.
  s.merge(Range::span(1, 4, 1, 13));
  s.setFont(Range::span(1, 4, 1, 13), font(10, true));

  s.setText(2, 1,
            S("Реестр пролеченных больных, на койках круглосуточного пребывания\n"
              "за счет средств бюджета, платных услуг и прочих источников"));
  s.merge(Range::span(2, 1, 2, kColumns));
  s.setAlignment(Range::span(2, 1, 2, kColumns), HAlign::Center, VAlign::Center);
  s.setWrap(Range::cell(2, 1), true);
  s.setFont(Range::span(2, 1, 2, kColumns), font(12, true));
  s.setRowHeight(2, 600);

  // Row 4, columns 1 to 6, will hold the period; row 6, columns 3 to 6, will hold the payment
  // kind.
  s.merge(Range::span(4, 1, 4, 6));
  s.setFont(Range::span(4, 1, 4, 6), font(10, true));
  s.setText(6, 1, S("Вид оплаты: "));
  s.merge(Range::span(6, 1, 6, 2));
  s.merge(Range::span(6, 3, 6, 6));
  s.setFont(Range::span(6, 1, 6, 6), font(10, true));

  // The column headers.
  struct H {
    int row, col, row2, col2;
    const char* text;
  };
  // Each entry covers rows row..row2 and columns col..col2. Entries that are a single cell are not
  // merged.
  const H headers[] = {
      {8, 1, 10, 1, "№\nп/п"},
      {8, 2, 10, 2, "Вид\nсерия,\nномер\nдокумента"},
      {8, 3, 10, 3, "Фамилия И.О.\nдата рождения"},
      {8, 4, 8, 10, "Основное заболевание"},
      {8, 11, 9, 13, "Сопутствующее\nзаболевание №1"},
      {8, 14, 9, 16, "Сопутствующее\nзаболевание №2"},
      {8, 17, 9, 19, "Сопутствующее\nзаболевание №3"},
      {9, 4, 10, 4, "Шифр\nМКБ-10"},
      {9, 5, 10, 5, "Шифр\nМЭС"},
      {9, 6, 9, 8, "Проведено выписанными койко-дней"},
      {9, 9, 10, 9, "Профиль\nкоек"},
      {9, 10, 10, 10, "Результат\nлечения"},
      {10, 6, 10, 6, "Факт"},
      {10, 7, 10, 7, "по\nМЭС"},
      {10, 8, 10, 8, "в т.ч.\nсверх\nМЭС"},
  };
  for (const H& h : headers) {
    s.setText(h.row, h.col, S(h.text));
    if (h.row2 != h.row || h.col2 != h.col) s.merge(Range::span(h.row, h.col, h.row2, h.col2));
  }
  // Each accompanying-diagnosis block, merged over rows 8 and 9 above, gets its three subheaders
  // in row 10.
  for (int i = 0; i < 3; ++i) {
    const int col = 11 + 3 * i;
    s.setText(10, col, S("Шифр\nМКБ-10"));
    s.setText(10, col + 1, S("Шифр\nМЭС"));
    s.setText(10, col + 2, S("Код\nлечебных\nдействий"));
  }
  const Range head = Range::span(8, 1, 10, kColumns);
  s.setAlignment(head, HAlign::Center, VAlign::Center);
  s.setWrap(head, true);
  s.setBorders(head, sheet::LineStyle::Thin);
  s.setRowHeight(8, 500);
  s.setRowHeight(9, 650);
  s.setRowHeight(10, 620);
}

// Walks the whole selection from the first card and writes one row per card from kFirstRow on.
// Returns r, the row just after the last card row.
int TServiceRegister::Fill(sheet::Sheet& s, const QDate& start, const QDate& end, int kindIndex, const QDate& today,
                           ui::LongJob* job) {
  using sheet::Range;
  const QString dateForm = QStringLiteral("dd.MM.yyyy");
  s.setText(1, 4, data_.HospitalName() + ' ');
  s.setText(4, 1, S("с ") + start.toString(dateForm) + S(" по ") + end.toString(dateForm));
  const QStringList kinds = PaymentKinds();
  s.setText(6, 3, kindIndex >= 0 && kindIndex < kinds.size() ? kinds[kindIndex] : QString());

  // Whatever an earlier run wrote below the header goes: rows, totals,
  // signatures, their borders and heights.
  const int last = std::max(s.maxRow(), s.lastRow());
  if (last >= kFirstRow) {
    s.clear(Range::span(kFirstRow, 1, last, kColumns), sheet::Clear::All);
    for (int r = kFirstRow; r <= last; ++r) s.setRowHeight(r, 0);
  }
  // The row limit is opened wide for the writes, then follows r as each row is added, and ends at
  // r + 8, the last signature line.
  s.setMaxRow(65536);

  const int count = cards_.RecordCount();
  if (job) job->setRange(0, 100);
  int r = kFirstRow;
  int position = 0;
  for (cards_.First(); !cards_.Eof(); cards_.Next()) {
    ++position;
    const Row row = RowOf(position);
    for (int c = 1; c <= kColumns; ++c)
      if (!row[size_t(c - 1)].isEmpty()) s.setValue(r, c, row[size_t(c - 1)]);
    if (job) {
      // The gauge counts in percent. For example, card 50 of 200 shows 25.
      job->setProgress(count > 0 ? qRound(double(position) / count * 100) : 0);
      job->checkCancelled();
    }
    ++r;
    s.setMaxRow(r);
  }

  // Fonts, wrapping and borders are applied only when at least one card row was written.
  if (r > kFirstRow) {
    const Range rows = Range::span(kFirstRow, 1, r - 1, kColumns);
    s.setFont(rows, font(8));
    s.setWrap(rows, true);
    s.formatRange(rows, [](sheet::CellFormat& f) { f.vAlign = sheet::VAlign::Top; });
    s.setBorders(rows, sheet::LineStyle::Thin);
  }
  s.setMaxRow(r + 8);

  // Column 1 of the last card row holds its position, which equals the card count. For example, 37
  // cards give "Итого больных: 37".
  s.setText(r + 1, 1, S("Итого больных: ") + s.text(r - 1, 1));
  s.setText(r + 2, 1, S("Проведено койко-дней (фактически): "));
  // The formula sums column F, the actual bed-days, over rows kFirstRow..r-1. It goes in column 4,
  // just after the label merged over columns 1 to 3.
  s.setFormula(r + 2, 4, QStringLiteral("sum(F") + QString::number(kFirstRow) + QStringLiteral(":F") +
                             QString::number(r - 1) + ')');
  s.setText(r + 2, 14, S("Дата составления реестра: ") + today.toString(dateForm));

  s.setText(r + 6, 2, S("Главный врач: ") + QString(25, '_') + QStringLiteral(" / ") + QString(20, '_'));
  s.setText(r + 7, 2, QString(32, ' ') + S("(подпись)") + QString(17, ' ') + S("(расшифровка подписи)"));
  s.setText(r + 8, 2, QString(16, ' ') + S("М.П."));
  s.setFont(Range::span(r + 1, 1, r + 8, kColumns), font(8));
  // The sheet shows a text only within its cell: the long texts get the
  // cells beside them, up to the next value.
  s.merge(Range::span(r + 1, 1, r + 1, 6));
  s.merge(Range::span(r + 2, 1, r + 2, 3));
  s.setWrap(Range::cell(r + 2, 1), true);
  s.setRowHeight(r + 2, 420);
  s.merge(Range::span(r + 2, 14, r + 2, kColumns));
  // Each signature line spans columns 2 to 10, so its long text shows in full.
  for (int k = 6; k <= 8; ++k) s.merge(Range::span(r + k, 2, r + k, 10));
  if (job) job->setProgress(0);
  return r;
}
