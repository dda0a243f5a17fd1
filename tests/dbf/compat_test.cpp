// Tables written here open in an independent dBASE reader (Debian's dbfread)
// with the same names, types, widths and values.
#include "platform/dbf/table.h"

#include "test_util.h"

#include <QFileInfo>
#include <QProcess>

using namespace dbf;
using namespace dbftest;

namespace {

// Opens the table named by argv[1] with dbfread, decoding text as cp866 with strict errors so any
// byte the page cannot decode fails the run. Prints fields and records as one JSON line, with None
// as null and every other value as its str().
const char* kScript = R"PY(
import sys, json
from dbfread import DBF
t = DBF(sys.argv[1], encoding='cp866', char_decode_errors='strict')
out = {'fields': [[f.name, f.type, f.length, f.decimal_count] for f in t.fields], 'records': []}
for rec in t:
    row = []
    for k, v in rec.items():
        row.append(None if v is None else str(v))
    out['records'].append(row)
print(json.dumps(out, ensure_ascii=False))
)PY";

// Prints one header line of "name type length decimals" entries joined by commas. It then prints
// one line per record: '*' if deleted, else a space, then the values decoded from cp866 and joined
// by '|', with undefined values shown as <null>.
const char* kPerl = R"PL(
use strict;
use XBase;
use Encode qw(decode encode);
binmode STDOUT, ':utf8';
my $t = XBase->new($ARGV[0]) or die XBase->errstr;
my @names = $t->field_names;
my @types = $t->field_types;
my @lengths = $t->field_lengths;
my @decimals = $t->field_decimals;
print join(',', map { "$names[$_] $types[$_] $lengths[$_] $decimals[$_]" } 0 .. $#names), "
";
for my $i (0 .. $t->last_record) {
  my ($deleted, @values) = $t->get_record($i);
  print $deleted ? '*' : ' ';
  print join('|', map { defined($_) ? decode('cp866', $_) : '<null>' } @values), "
";
}
)PL";

// Our table with every type, a memo, a null row and a deleted row.
void writeSample(const QString& p, unsigned char version = 0x83) {
  CreateOptions co;
  // Callers pass 0x83 and 0x8B, and both must read back identically in the external readers.
  co.version = version;
  auto t = mustCreate(p, {FieldDef::numeric("ID", 10, 0), FieldDef::character("FAMILY", 40), FieldDef::date("DR"),
                          FieldDef::logical("VOV"), FieldDef::numeric("S_SUM", 12, 2), {"RATE", FieldType::Float, 8, 3},
                          {"NOTE", FieldType::Memo, 10, 0}},
                      co);
  ASSERT_TRUE(t);
  Record r = t->blankRecord();
  r.setNumber(0, 1);
  r.setText(1, u"Ёлкина-Щукина");
  r.setDate(2, QDate(1970, 5, 1));
  r.setLogical(3, true);
  r.setNumber(4, -1234.5);
  r.setNumber(5, 0.125);
  // The memo text is stored through the table, not the record, before append, so the first
  // appended row carries it.
  ASSERT_TRUE(t->setMemo(r, 6, QStringLiteral("Заметка врача")).ok());
  ASSERT_TRUE(t->append(r).ok());
  Record n = t->blankRecord();  // nulls everywhere
  ASSERT_TRUE(t->append(n).ok());
  Record d = t->blankRecord();
  d.setText(1, u"удалённая");
  ASSERT_TRUE(t->append(d).ok());
  // Record numbers start at 1, so 3 is the third appended row, the one holding "удалённая".
  ASSERT_TRUE(t->setDeleted(3, true).ok());
}

}  // namespace

TEST(Compatibility, PerlXBaseReadsOurTablesAlike) {
  const QString perl = QStringLiteral("/usr/bin/perl");
  QProcess probe;
  probe.start(perl, {QStringLiteral("-MXBase"), QStringLiteral("-e1")});
  probe.waitForFinished();
  // A failing `perl -MXBase -e1` means the module cannot load, so the test is skipped, not failed.
  if (probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0) GTEST_SKIP() << "libdbd-xbase-perl is not installed";
  for (unsigned char version : {0x83, 0x8B}) {
    SCOPED_TRACE(int(version));
    QTemporaryDir dir;
    const QString p = dir.path() + QStringLiteral("/STACION.DBF");
    writeSample(p, version);
    QProcess pl;
    pl.start(perl, {QStringLiteral("-e"), QString::fromUtf8(kPerl), p});
    ASSERT_TRUE(pl.waitForFinished(30000));
    ASSERT_EQ(pl.exitCode(), 0) << pl.readAllStandardError().toStdString();
    const QStringList lines = QString::fromUtf8(pl.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    // One header line plus all three records; XBase lists the deleted row too.
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(lines[0], QStringLiteral("ID N 10 0,FAMILY C 40 0,DR D 8 0,VOV L 1 0,S_SUM N 12 2,RATE F 8 3,NOTE M 10 0"));
    EXPECT_EQ(lines[1], QStringLiteral(" 1|Ёлкина-Щукина|19700501|1|-1234.5|0.125|Заметка врача"));
    // A blank row reads as undefined in every field except FAMILY, whose blank character field
    // comes back empty.
    EXPECT_EQ(lines[2], QStringLiteral(" <null>||<null>|<null>|<null>|<null>|<null>"));
    EXPECT_EQ(lines[3], QStringLiteral("*<null>|удалённая|<null>|<null>|<null>|<null>|<null>"));
  }
}

TEST(Compatibility, DbfreadReadsOurTablesAlike) {
  const QString python = QStringLiteral("/usr/bin/python3");
  if (!QFileInfo::exists(python)) GTEST_SKIP() << "python3 is not installed";
  {
    QProcess probe;
    probe.start(python, {QStringLiteral("-c"), QStringLiteral("import dbfread")});
    probe.waitForFinished();
    // An import failure means the module is missing, so the test is skipped.
    if (probe.exitCode() != 0) GTEST_SKIP() << "python3-dbfread is not installed";
  }
  for (unsigned char version : {0x83, 0x8B}) {
    SCOPED_TRACE(int(version));
    QTemporaryDir dir;
    const QString p = dir.path() + QStringLiteral("/STACION.DBF");
    writeSample(p, version);
    QProcess py;
    py.start(python, {QStringLiteral("-c"), QString::fromUtf8(kScript), p});
    ASSERT_TRUE(py.waitForFinished(30000));
    const QString err = QString::fromUtf8(py.readAllStandardError());
    ASSERT_EQ(py.exitCode(), 0) << err.toStdString();
    const QString out = QString::fromUtf8(py.readAllStandardOutput()).trimmed();
    // Only two records appear, because dbfread's default iteration leaves out the deleted third
    // row. Dates come back in ISO form, and the logical field comes back as True.
    EXPECT_EQ(out,
              QStringLiteral(R"({"fields": [["ID", "N", 10, 0], ["FAMILY", "C", 40, 0], ["DR", "D", 8, 0], ["VOV", "L", 1, 0], )"
                             R"(["S_SUM", "N", 12, 2], ["RATE", "F", 8, 3], ["NOTE", "M", 10, 0]], )"
                             R"("records": [["1", "Ёлкина-Щукина", "1970-05-01", "True", "-1234.5", "0.125", "Заметка врача"], )"
                             R"([null, "", null, null, null, null, null]]})"));
  }
}
