/*
 * Builds statistical forms 30 and 14-ДС on a sheet from three rule tables: Forms.dbf gives the
 * heading texts and cells, strings.DBF the sheet rows with the code lists that select records, and
 * zapoln.dbf the column, condition and increment of each rule. BuildForm30 and BuildForm141 check
 * those tables and clear the sheet. For each part they filter Strings to one id, open a census
 * query or card set, and let Form_zapoln add each matching rule's increment to its cell.
 * Show_Header draws the heading last. readRules reads the rules once per pass, CodeList matches a
 * record's key against a row's codes, and small helpers count ages and bed days and turn code
 * lists into SQL conditions.
 */
#include "StatForms.h"

#include "FormRules.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <cmath>
#include <map>
#include <optional>

#include "common/StacRoutines.h"
#include "database/DataModul.h"
#include "database/Schema.h"
#include "platform/dbf/paths.h"
#include "platform/dbf/table.h"
#include "platform/dataset/dataset.h"
#include "platform/dataset/query.h"
#include "platform/sheet/formula.h"
#include "platform/sheet/rulecells.h"
#include "platform/sheet/sheet.h"
#include "platform/widgets/longjob.h"

namespace reports {

// Counts whole years from birth to date as the year difference, less one when the birthday has not
// yet come in date's year: born in May and counted in April twenty years on gives 19. An invalid
// date or the same year gives 0.
int FullYears(const QDate& birth, const QDate& date) {
  if (!birth.isValid() || !date.isValid() || birth.year() == date.year()) return 0;
  int years = date.year() - birth.year();
  if (birth.month() > date.month() || (birth.month() == date.month() && birth.day() > date.day())) --years;
  return years;
}

// Counts the days between admission and discharge, with a same-day stay counted as one: admitted
// on the 3rd and discharged on the 5th gives 2. An invalid date, or a discharge before admission,
// gives 0.
int BedDays(const QDate& admission, const QDate& discharge) {
  if (!admission.isValid() || !discharge.isValid() || admission > discharge) return 0;
  if (admission == discharge) return 1;
  return int(std::llabs(discharge.toJulianDay() - admission.toJulianDay()));
}

// Linear search of the list for id; an empty list gives false.
bool FindWordId(const std::vector<qint64>& list, qint64 id) {
  for (qint64 v : list)
    if (v == id) return true;
  return false;
}

// The date form that the SQL literals of q below use.
QString DateText(const QDate& d) { return d.toString(QStringLiteral("dd.MM.yyyy")); }

namespace {

// True only for a non-empty text that converts whole to a 64-bit integer. out is written only
// then, and it may be null.
bool wholeNumber(const QString& s, qint64* out) {
  bool ok = false;
  const qint64 v = s.toLongLong(&ok);
  if (ok && out) *out = v;
  return ok && !s.isEmpty();
}

// A code list becomes SQL text: its items go between single quotes, so a
// quote inside an item is doubled and cannot end the literal.
QString lit(const QString& s) { return QString(s).replace('\'', QStringLiteral("''")); }

}  // namespace

// Parses a comma list of codes and "lo-hi" ranges after removing spaces and upper-casing; an empty
// list matches every code. For "10-20,5", the first scan stops at '-', so lo is "10". The next
// scan stops at ',', so hi is "20". The rest, "5", becomes one item with lo = hi = "5". Both items
// are numeric.
CodeList::CodeList(const QString& list) {
  QString l = list;
  l.remove(' ');
  l = TStacRoutines::Upper_Case(l.trimmed());
  all_ = l.isEmpty();
  // A part is what lies before the character sought, or the whole rest when
  // the scan reaches the last character of the list without finding it.
  auto scan = [&l](auto isStop, int* stopAt) {
    // The last character is never taken as a stop, so a dash or comma ending the list stays inside
    // the part.
    for (int i = 0; i + 1 < l.size(); ++i)
      if (isStop(l[i])) {
        *stopAt = i;
        return l.left(i);
      }
    *stopAt = -1;
    return l;
  };
  while (!l.isEmpty()) {
    Item item;
    int at = -1;
    const QString part = scan([](QChar ch) { return ch == ',' || ch == '-'; }, &at);
    if (at >= 0 && l[at] == '-') {
      item.lo = part;
      l.remove(0, at + 1);
      item.hi = scan([](QChar ch) { return ch == ','; }, &at);
      // Without a following comma, the range's high end is the rest and the whole list is
      // consumed.
      l.remove(0, at >= 0 ? at + 1 : l.size());
    } else {
      item.lo = part;
      l.remove(0, at >= 0 ? at + 1 : l.size());
      item.hi = item.lo;
    }
    // Numeric items are compared as numbers in matches, all others as text prefixes.
    item.numeric = wholeNumber(item.lo, &item.nlo) && wholeNumber(item.hi, &item.nhi);
    items_.push_back(std::move(item));
  }
}

// Trims and upper-cases the code and drops one trailing dot, then tries each item. Two numbers
// compare by value. Otherwise the code's first characters, as many as each bound has, must lie
// between the bounds: "B99.1" falls in "A00-B99" because its first three characters equal the high
// bound.
bool CodeList::matches(const QString& code) const {
  if (all_) return true;
  QString c = TStacRoutines::Upper_Case(code.trimmed());
  if (c.endsWith('.')) c.chop(1);
  qint64 nc = 0;
  const bool numeric = wholeNumber(c, &nc);
  for (const Item& i : items_) {
    if (i.numeric && numeric) {
      if (i.nlo <= nc && nc <= i.nhi) return true;
      continue;
    }
    // Only Cyrillic letters are upper-cased (c already is): a Latin "a00"
    // is not "A00".
    if (QStringView(c).left(i.lo.size()).compare(i.lo) >= 0 && QStringView(c).left(i.hi.size()).compare(i.hi) <= 0)
      return true;
  }
  return false;
}

bool MKB_Test(const QString& code, const QString& list) { return CodeList(list).matches(code); }

// Builds a SQL condition on STAC_DIAG. A single code matches by prefix with like. A range uses
// between with '9' appended to its high end, so codes that extend it still fall inside: "A00-A09"
// reaches "A09.1", which sorts before "A099". A comma list joins its items with or inside
// parentheses.
QString DiagnosisCondition(const QString& list) {
  const bool comma = list.contains(','), dash = list.contains('-');
  if (!comma && !dash) return QStringLiteral("STAC_DIAG like '%1%'").arg(lit(list));
  auto range = [](const QString& item) {
    const int d = item.indexOf('-');
    return std::make_pair(item.left(d), item.mid(d + 1));
  };
  if (!comma) {
    const auto [lo, hi] = range(list);
    return QStringLiteral("STAC_DIAG between '") + lit(lo) + QStringLiteral("' and '") + lit(hi) +
           QStringLiteral("9'");
  }
  QString c = QStringLiteral("(");
  for (const QString& item : list.split(',')) {
    if (item.contains('-')) {
      const auto [lo, hi] = range(item);
      c += QStringLiteral("(STAC_DIAG between '") + lit(lo) + QStringLiteral("' and '") + lit(hi) +
           QStringLiteral("9') or ");
    } else {
      c += QStringLiteral(" STAC_DIAG like '%1%' or ").arg(lit(item));
    }
  }
  // Drops the "or " after the last item.
  c.chop(3);
  return c + ')';
}

// Builds a SQL condition on o.operation with the codes written as bare numbers. Every code must
// therefore be a whole number; any other code raises FormError naming where. "10-20,35" gives a
// between for 10..20 or an equality for 35, inside parentheses.
QString OperationCondition(const QString& list, const QString& where) {
  auto number = [&](const QString& s) {
    if (!wholeNumber(s.trimmed(), nullptr))
      throw FormError(
          QStringLiteral("Код операции «%1» в %2 не является числом. Исправьте строку таблицы F4000.dbf.")
              .arg(s, where));
    return s.trimmed();
  };
  const bool comma = list.contains(','), dash = list.contains('-');
  auto range = [&](const QString& item) {
    const int d = item.indexOf('-');
    return QStringLiteral("(o.operation between %1 and %2)")
        .arg(number(item.left(d)), number(item.mid(d + 1)));
  };
  if (!comma && !dash) return QStringLiteral("o.operation = ") + number(list);
  if (!comma) return range(list);
  QString c = QStringLiteral("(");
  for (const QString& item : list.split(','))
    c += item.contains('-') ? range(item) + QStringLiteral(" or ")
                            : QStringLiteral(" o.operation=") + number(item) + QStringLiteral(" or ");
  c.chop(3);
  return c + ')';
}

// Checks each rule table, found by dbf::resolvePath in the folder of the Forms table, before a
// form is built. The table must open read-only, its header must not count more records than the
// file holds, and it must have every field the schema lists for that name. A table the schema does
// not know is checked for the first two only. Each failure raises FormError.
void CheckRuleTables(TData& data, const QStringList& fileNames) {
  const QString folder = QFileInfo(data.Forms.FilePath()).absolutePath();
  for (const QString& name : fileNames) {
    const QString path = dbf::resolvePath(name, folder);
    const QString shown = QDir::toNativeSeparators(path);
    dbf::OpenOptions o;
    o.readOnly = true;
    o.skipProductionIndex = true;
    auto t = dbf::Table::open(path, o);
    if (!t.ok())
      throw FormError(QStringLiteral("Таблица правил %1 не читается (%2). Восстановите ее из поставки программы.")
                          .arg(name, t.status().message()));
    if (t.value()->recordCountInHeader() > t.value()->recordCount())
      throw FormError(QStringLiteral("Таблица правил %1 повреждена: в заголовке %2 записей, а в файле целиком %3. "
                                     "Восстановите ее из поставки программы; форма не построена.")
                          .arg(shown)
                          .arg(t.value()->recordCountInHeader())
                          .arg(t.value()->recordCount()));
    if (const schema::TableDef* def = schema::findTable(name))
      for (const dbf::FieldDef& f : def->fields)
        if (dbf::findField(t.value()->fields(), f.name) < 0)
          throw FormError(QStringLiteral("В таблице правил %1 нет поля %2. Восстановите ее из поставки программы; "
                                         "форма не построена.")
                              .arg(shown, f.name));
  }
}

// The Form 14 template lies in Sprav under the program folder.
QString Form14Template(const QString& programFolder) {
  return QDir(programFolder).filePath(QStringLiteral("Sprav/F14.xltx"));
}

// --- The rule engine --------------------------------------------------------

namespace {

}  // namespace

namespace {

// A rule row of Zapoln as readRules takes it.
struct ZapolnRow {
  // Record position the scan gave, shown in messages.
  int recno;
  // Sheet column, rounded from COL; 0 when COL is blank.
  qint64 col;
  QString uslov, ret;
};

// The rows of "zapoln.dbf" by the ID of their row of Strings, each ID's in
// the order of the detail (its index on ID: equal IDs in file order), read
// from the file in one pass; none when the dataset would show other rows
// (not open, filtered, other fields) or the file does not read, and the
// rules are then read through the dataset.
std::optional<std::map<double, std::vector<ZapolnRow>>> zapolnByRow(TData& data) {
  ds::Table& z = data.Zapoln;
  // A dataset that is not open, is filtered or has no file may show other rows than the file
  // holds, so the dataset is read instead.
  if (!z.Active() || z.Filtered() || z.FilePath().isEmpty()) return std::nullopt;
  dbf::OpenOptions o;
  o.readOnly = true;
  o.skipProductionIndex = true;
  auto t = dbf::Table::open(z.FilePath(), o);
  if (!t.ok()) return std::nullopt;
  dbf::Table& table = *t.value();
  const auto& fields = table.fields();
  const int id = dbf::findField(fields, u"ID"), col = dbf::findField(fields, u"COL"),
            uslov = dbf::findField(fields, u"USLOV"), ret = dbf::findField(fields, u"RET");
  auto numeric = [&](int f) {
    return f >= 0 && (fields[size_t(f)].type == dbf::FieldType::Numeric || fields[size_t(f)].type == dbf::FieldType::Float);
  };
  auto text = [&](int f) { return f >= 0 && fields[size_t(f)].type == dbf::FieldType::Character; };
  // The four fields must have the types read below; any other layout falls back to the dataset.
  if (!numeric(id) || !numeric(col) || !text(uslov) || !text(ret)) return std::nullopt;
  std::map<double, std::vector<ZapolnRow>> rows;
  const int length = int(table.header().recordLength);
  dbf::Record rec(table.fieldList(), length, table.codePage());
  const dbf::Status s = table.scan([&](uint32_t first, uint32_t n, const char* bytes) {
    for (uint32_t k = 0; k < n; ++k, bytes += length) {
      // Deleted records are skipped.
      if (bytes[0] == '*') continue;
      rec.bytes().setRawData(bytes, length);
      const std::optional<double> key = rec.number(id);
      if (!key) continue;  // no row of Strings has a blank ID here
      const std::optional<double> c = rec.number(col);
      // A blank COL becomes 0, which ruleOf then refuses.
      rows[*key].push_back({int(first + k), c ? qint64(std::llround(*c)) : 0, rec.text(uslov).trimmed(),
                            rec.text(ret).trimmed()});
    }
    return dbf::Status();
  });
  // A failed scan discards what was read, and the rules are read through the dataset.
  if (!s.ok()) return std::nullopt;
  return rows;
}

}  // namespace

// Read once, since they do not change during a build. The rows of Strings
// are walked with its controls off, so its detail Zapoln does not follow
// each of them: their rules come from one read of zapoln.dbf.
std::vector<RuleRow> readRules(TData& data) {
  std::vector<RuleRow> rows;
  ds::Dataset& s = data.Strings;
  // Turns a Zapoln row into a FillRule whose where text names the file row, ID and column for
  // messages. A column below 1 raises FormError.
  auto ruleOf = [](const ZapolnRow& z, const QString& id) {
    FillRule f;
    f.col = int(z.col);
    f.condition = z.uslov;
    f.increment = z.ret;
    f.where = QStringLiteral("строка %1 таблицы zapoln.dbf (ID %2, колонка %3)").arg(z.recno).arg(id).arg(f.col);
    if (f.col < 1)
      throw FormError(QStringLiteral("В %1 не указана колонка листа. Исправьте таблицу zapoln.dbf.").arg(f.where));
    return f;
  };
  // The current row of Strings, its ID as the messages give it.
  ds::Field *row = nullptr, *noz = nullptr, *sid = nullptr;
  // The field pointers are looked up on the first row only and kept for the rest. A sheet row
  // below 2 raises FormError, since row 1 is kept for calculations.
  auto stringsRow = [&](QString* id) {
    if (!row) {
      row = s.FieldByName(QStringLiteral("ROW"));
      noz = s.FieldByName(QStringLiteral("NOZ"));
      sid = s.FieldByName(QStringLiteral("ID"));
    }
    RuleRow r;
    r.row = int(row->AsInteger());
    r.codes = noz->AsString();
    *id = sid->AsString().trimmed();
    if (r.row < 2)
      throw FormError(QStringLiteral("Строка %1 таблицы strings.DBF (ID %2) указывает строку листа %3; "
                                     "строка 1 служит для расчетов. Исправьте таблицу strings.DBF.")
                          .arg(s.RecNo())
                          .arg(*id)
                          .arg(r.row));
    return r;
  };
  QString id;
  // With the file read, Strings is walked with its controls off, and each row takes the Zapoln
  // rows of its numeric ID. Quiet turns the controls back on when the block ends, including on an
  // exception.
  if (const auto byRow = zapolnByRow(data)) {
    struct Quiet {
      ds::Dataset& d;
      ~Quiet() { d.EnableControls(); }
    } quiet{s};
    s.DisableControls();
    bool blankId = false;
    for (s.First(); !s.Eof() && !blankId; s.Next()) {
      RuleRow r = stringsRow(&id);
      const QVariant key = sid->Value();
      bool number = false;
      const double k = key.toDouble(&number);
      // An ID that is null or not a number cannot be looked up in the number-keyed map, so the
      // whole pass is dropped and redone through the dataset.
      if (key.isNull() || !number) {
        blankId = true;  // matched as the dataset matches it, below
        break;
      }
      if (auto it = byRow->find(k); it != byRow->end())
        for (const ZapolnRow& z : it->second) r.rules.push_back(ruleOf(z, id));
      rows.push_back(std::move(r));
    }
    if (!blankId) return rows;
    // Cleared so that the dataset pass does not append to a partial list.
    rows.clear();
  }
  // The controls are on again here, so Zapoln, as the detail, follows the current row of Strings
  // while it is walked.
  ds::Dataset& z = data.Zapoln;
  ds::Field *col = nullptr, *uslov = nullptr, *ret = nullptr;
  for (s.First(); !s.Eof(); s.Next()) {
    RuleRow r = stringsRow(&id);
    for (z.First(); !z.Eof(); z.Next()) {
      if (!col) {
        col = z.FieldByName(QStringLiteral("COL"));
        uslov = z.FieldByName(QStringLiteral("USLOV"));
        ret = z.FieldByName(QStringLiteral("RET"));
      }
      r.rules.push_back(ruleOf({z.RecNo(), col->AsInteger(), uslov->AsString().trimmed(), ret->AsString().trimmed()}, id));
    }
    rows.push_back(std::move(r));
  }
  return rows;
}

namespace {

// Returns a lookup, by name, of a field's value in the dataset's current record; an unknown name
// gives nullopt. The lookup keeps a reference to d, so d must outlive it.
sheet::FieldLookup recordFields(ds::Dataset& d, bool increment) {
  return [&d, increment](const QString& name) -> std::optional<sheet::FieldValue> {
    ds::Field* f = d.FindField(name);
    if (!f) return std::nullopt;
    return PlaceholderValue(f->Value(), f->AsString(), increment);
  };
}

}  // namespace

// Condition values are trimmed, while increment values keep their spaces. A blank field has no
// value and reads as "0" in an increment and as "-1" in a condition.
sheet::FieldValue PlaceholderValue(const QVariant& value, QString text, bool increment) {
  if (!increment) text = text.trimmed();
  if (text.trimmed().isEmpty())
    return sheet::fieldValueOf(QVariant(), increment ? QStringLiteral("0") : QStringLiteral("-1"));
  return sheet::fieldValueOf(value, text);
}

// Adds inc to what the cell holds. A number is added. A text must be a whole number and is added
// too: a cell "3" with inc 2 becomes 5. An empty cell takes inc alone, and any other text raises
// FormError naming the rule. The sum is stored as a number.
void AddToCount(sheet::Sheet& sheet, int row, int col, qint64 inc, const QString& where) {
  const sheet::Value cur = sheet.value(row, col);
  if (cur.isNumber()) {
    inc += qint64(cur.asNumber());
  } else if (cur.isText() && !cur.asText().trimmed().isEmpty()) {
    bool ok = false;
    const qint64 v = cur.asText().trimmed().toLongLong(&ok);
    if (!ok)
      throw FormError(QStringLiteral("В ячейке строки %1, колонки %2 стоит текст «%3», а %4 прибавляет к ней "
                                     "число. Исправьте таблицы strings.DBF и Forms.dbf.")
                          .arg(row)
                          .arg(col)
                          .arg(cur.asText(), where));
    inc += v;
  }
  sheet.setNumber(row, col, double(inc));
}

// Applies the rules of the filtered Strings to every record of d. Census records are keyed by
// KOIKI, and card records (those with STAC_DIAG) by PROFILE or STAC_DIAG. Each row whose codes
// match the key runs its rules in order. Each rule whose condition holds on the record adds its
// increment to the cell at the row's sheet row and the rule's column.
void Form_zapoln(TData& data, sheet::Sheet& sheet, ds::Dataset& d, bool byProfile, ui::LongJob* job) {
  const std::vector<RuleRow> rows = readRules(data);
  if (rows.empty()) return;
  sheet::RuleCells cells(sheet);
  const bool cards = d.FindField(QStringLiteral("STAC_DIAG")) != nullptr;
  const QString keyField = !cards      ? QStringLiteral("KOIKI")
                           : byProfile ? QStringLiteral("PROFILE")
                                       : QStringLiteral("STAC_DIAG");
  ds::Field* key = d.FieldByName(keyField);
  const sheet::FieldLookup conditionFields = recordFields(d, false), incrementFields = recordFields(d, true);
  std::vector<CodeList> codes;
  // Built once; codes[i] belongs to rows[i].
  for (const RuleRow& r : rows) codes.emplace_back(r.codes);
  for (d.First(); !d.Eof(); d.Next()) {
    // Cancellation is checked once per record.
    if (job) job->checkCancelled();
    // Card keys are trimmed; census keys are used as read.
    const QString k = cards ? key->AsString().trimmed() : key->AsString();
    for (size_t i = 0; i < rows.size(); ++i) {
      const RuleRow& r = rows[i];
      if (!codes[i].matches(k)) continue;
      for (const FillRule& z : r.rules) {
        if (!cells.condition(z.condition, z.where, conditionFields)) continue;
        AddToCount(sheet, r.row, z.col, cells.increment(z.increment, z.where, incrementFields), z.where);
      }
    }
  }
}

// Sets the widths of columns 1..21 (index 0 is unused), frames each table of form n, then writes
// the cells of the Forms rows the filter leaves.
void Show_Header(TData& data, sheet::Sheet& sheet, int n) {
  static const int widths[] = {0,    3615, 690,  1455, 960,  1335, 960, 960,  1005, 1335, 960,
                               1005, 1005, 1005, 1005, 1005, 1335, 960, 1005, 1005, 1005, 1335};
  for (int c = 1; c <= 21; ++c) sheet.setColumnWidth(c, widths[c]);
  ds::Query& h = data.Form_Header;
  h.Close();
  // Each tabl's bounding box over its cells, leaving out texts of four characters in parentheses
  // and texts starting with '~'.
  h.SetSQL(
      QStringLiteral("select min(col) as MinCol, max(col) as MaxCol, min(row) as MinRow, max(row) as MaxRow "
                     "from forms where forms=%1 and text not like \"(____)\" and text not like \"~%\" "
                     "group by tabl")
          .arg(n));
  h.Open();
  for (h.First(); !h.Eof(); h.Next()) {
    const auto r = sheet::Range::span(
        int(h.FieldByName("MinRow")->AsInteger()), int(h.FieldByName("MinCol")->AsInteger()),
        int(h.FieldByName("MaxRow")->AsInteger()), int(h.FieldByName("MaxCol")->AsInteger()));
    sheet.setBorders(r, sheet::LineStyle::Thin);
    sheet.setAlignment(r, sheet::HAlign::Center, sheet::VAlign::Center);
  }
  h.Close();
  ds::Dataset& f = data.Forms;
  for (f.First(); !f.Eof(); f.Next()) {
    const int row = int(f.FieldByName("ROW")->AsInteger()), col = int(f.FieldByName("COL")->AsInteger());
    // A span below 1 is taken as 1.
    const int hrow = std::max<int>(1, int(f.FieldByName("HROW")->AsInteger()));
    const int wcol = std::max<int>(1, int(f.FieldByName("WCOL")->AsInteger()));
    if (row < 1 || col < 1)
      throw FormError(
          QStringLiteral("Строка %1 таблицы Forms.dbf указывает ячейку вне листа (строка %2, колонка %3). "
                         "Исправьте таблицу Forms.dbf.")
              .arg(f.RecNo())
              .arg(row)
              .arg(col));
    const auto r = sheet::Range::span(row, col, row + hrow - 1, col + wcol - 1);
    sheet.setWrap(r, true);
    if (hrow > 1 || wcol > 1) sheet.merge(r);
    // Cells below the third row in column 1 are aligned left and top; all other cells are centred.
    if (row > 3 && col < 2)
      sheet.setAlignment(r, sheet::HAlign::Left, sheet::VAlign::Top);
    else
      sheet.setAlignment(r, sheet::HAlign::Center, sheet::VAlign::Center);
    const QString t = f.FieldByName("TEXT")->AsString();
    const QString tt = t.trimmed();
    // '=' gives a formula of at most 255 characters after the sign, and '~' gives the text without
    // it. Any other text is written untrimmed.
    if (tt.startsWith('='))
      sheet.setFormula(row, col, tt.mid(1).left(255),
                       QStringLiteral("строка %1 таблицы Forms.dbf").arg(f.RecNo()));
    else if (tt.startsWith('~'))
      sheet.setText(row, col, tt.mid(1));
    else
      sheet.setText(row, col, t);
  }
  // No value under a merged area but in its first cell: hidden on the sheet
  // (the rules' scratch formulas in row 1 under the heading, a layout row
  // inside another's merge), it would still be in a saved workbook, where
  // other programs show or count it.
  for (const sheet::Range& m : sheet.merges())
    for (int r = m.row1; r <= m.row2; ++r)
      for (int c = m.col1; c <= m.col2; ++c)
        if ((r != m.row1 || c != m.col1) && !sheet.value(r, c).isEmpty())
          sheet.clear(sheet::Range::cell(r, c), sheet::Clear::Contents);
}

namespace {

// A date literal in double quotes for the census SQL.
QString q(const QDate& d) { return '"' + DateText(d) + '"'; }

// Selects the day count of the period, computed in SQL as e minus s plus 1, with tip_stac, koiki
// and the sums of n1..n15 from ToDay. Callers append the where and group by.
QString censusHead(const QDate& s, const QDate& e) {
  return QStringLiteral("select ") + q(e) + '-' + q(s) +
         QStringLiteral(
             "+1 as DDay, tip_stac, koiki, sum(n1) as N1,sum(n2) as N2,"
             "sum(n3) as N3,sum(n4) as N4,sum(n5) as N5,sum(n6) as N6,sum(n7) as N7,sum(n8) as N8,sum(n9) "
             "as N9,sum(n10) as N10,sum(n11) as N11, "
             "sum(n12) as N12,sum(n13) as N13,sum(n14) as N14,sum(n15) as N15  from ToDay");
}

// The query is closed before its SQL changes and opened again with the new text.
void openWith(ds::Query& query, const QString& sql) {
  query.Close();
  query.SetSQL(sql);
  query.Open();
}

// The filter is switched off, replaced and switched back on, choosing which Strings rows (by
// id_forms) the next readRules takes.
void useStrings(TData& data, int idForms) {
  data.Strings.SetFiltered(false);
  data.Strings.SetFilter(QStringLiteral("id_forms=%1").arg(idForms));
  data.Strings.SetFiltered(true);
}

void useForms(TData& data, int form) {
  data.Forms.SetFiltered(false);
  data.Forms.SetFilter(QStringLiteral("forms=%1").arg(form));
  data.Forms.SetFiltered(true);
}

// Clears contents and formats of the used area (at least cell 1,1) and removes every merge,
// walking a copy of the merge list while unmerge runs.
void clearSheet(sheet::Sheet& sheet) {
  const int rows = std::max(1, sheet.lastRow()), cols = std::max(1, sheet.lastCol());
  sheet.clear(sheet::Range::span(1, 1, rows, cols), sheet::Clear::All);
  for (const sheet::Range& m : std::vector<sheet::Range>(sheet.merges())) sheet.unmerge(m);
}

// Shows the step's text and advances the progress; without a job, nothing is shown.
void step(ui::LongJob* job, const QString& text) {
  if (job) {
    job->step(text);
    job->advance();
  }
}

QStringList sheetRuleTables() {
  return {QStringLiteral("Forms.dbf"), QStringLiteral("strings.DBF"), QStringLiteral("zapoln.dbf")};
}

}  // namespace

// Builds Form 30. The rule tables are checked before the sheet is cleared, so a bad table leaves
// the sheet untouched. The period census of 24-hour care fills by Strings id 2, the end-of-period
// census by id 4, and the discharged patients by id 3, whose cards were started first. The heading
// of form 30 is drawn last.
void BuildForm30(TData& data, sheet::Sheet& sheet, const QDate& s, const QDate& e, ui::LongJob* job) {
  CheckRuleTables(data, sheetRuleTables());
  clearSheet(sheet);
  // Four progress steps, one per part below.
  if (job) job->setRange(0, 4);
  // The cards are read while the census is summed.
  useStrings(data, 3);
  std::unique_ptr<CardsAhead> cards = StartFromCards(data, sheet, CardSet::Form30, s, e, false);
  step(job, QStringLiteral("Форма №30: койки за период"));
  useStrings(data, 2);
  openWith(data.Day_form, censusHead(s, e) + QStringLiteral(" where n1>0 and t_day >= ") + q(s) +
                              QStringLiteral(" and t_day <= ") + q(e) +
                              QStringLiteral(" and tip_stac = 1 group by koiki, tip_stac"));
  Form_zapoln(data, sheet, data.Day_form, false, job);
  step(job, QStringLiteral("Форма №30: койки на конец периода"));
  useStrings(data, 4);
  openWith(data.Day_form, censusHead(s, e) + QStringLiteral(" where n1>0 and t_day = ") + q(e) +
                              QStringLiteral(" and tip_stac = 1 group by koiki, tip_stac"));
  Form_zapoln(data, sheet, data.Day_form, false, job);
  step(job, QStringLiteral("Форма №30: выписанные больные"));
  // Set back to 3 because the census steps replaced the filter.
  useStrings(data, 3);
  FillFromCards(data, sheet, CardSet::Form30, s, e, false, job, std::move(cards));
  step(job, QStringLiteral("Форма №30: шапка"));
  useForms(data, 30);
  // Show_Header clears values under merged areas other than each area's first cell, so coming last
  // it also clears counts the rules put there.
  Show_Header(data, sheet, 30);
}

// Builds Form 14-ДС the same way for stays other than 24-hour care (tip_stac not 1). The census
// fills by ids 6 and 7. The discharged patients are filled twice, from two card passes started
// ahead: by diagnosis under id 8 and by profile under id 9. The build runs in five progress steps.
void BuildForm141(TData& data, sheet::Sheet& sheet, const QDate& s, const QDate& e, ui::LongJob* job) {
  CheckRuleTables(data, sheetRuleTables());
  clearSheet(sheet);
  if (job) job->setRange(0, 5);
  // The cards are read while the census is summed.
  useStrings(data, 8);
  std::unique_ptr<CardsAhead> byDiagnosis = StartFromCards(data, sheet, CardSet::Form141, s, e, false);
  useStrings(data, 9);
  std::unique_ptr<CardsAhead> byProfile = StartFromCards(data, sheet, CardSet::Form141, s, e, true);
  step(job, QStringLiteral("Форма №14-ДС: места за период"));
  useStrings(data, 6);
  openWith(data.Day_form, censusHead(s, e) + QStringLiteral(" where n1>0 and t_day >= ") + q(s) +
                              QStringLiteral(" and t_day <= ") + q(e) +
                              QStringLiteral(" and tip_stac <> 1 group by tip_stac, koiki"));
  Form_zapoln(data, sheet, data.Day_form, false, job);
  step(job, QStringLiteral("Форма №14-ДС: места на конец периода"));
  useStrings(data, 7);
  openWith(data.Day_form, censusHead(s, e) + QStringLiteral(" where n1>0 and t_day = ") + q(e) +
                              QStringLiteral(" and tip_stac <> 1 group by tip_stac, koiki"));
  Form_zapoln(data, sheet, data.Day_form, false, job);
  step(job, QStringLiteral("Форма №14-ДС: выписанные по диагнозам"));
  useStrings(data, 8);
  FillFromCards(data, sheet, CardSet::Form141, s, e, false, job, std::move(byDiagnosis));
  step(job, QStringLiteral("Форма №14-ДС: выписанные по профилям"));
  useStrings(data, 9);
  FillFromCards(data, sheet, CardSet::Form141, s, e, true, job, std::move(byProfile));
  step(job, QStringLiteral("Форма №14-ДС: шапка"));
  useForms(data, 141);
  Show_Header(data, sheet, 141);
}

}  // namespace reports
