// The monthly XML pair of the insurance-affiliation request: the names, the
// selection, every element with its rule, and the bytes of both files.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "database/DataModul.h"
#include "exchange/XmlPair.h"
#include "platform/dataset/table.h"
#include "platform/dbf/codepage.h"
#include "platform/dbf/table.h"
#include "platform/xml/xmlwriter.h"
#include "tools/fixture/FixtureBuilder.h"

namespace {

QString U(const char* s) { return QString::fromUtf8(s); }

QByteArray ReadAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Hand-written lines of an expected file, in Windows-1251 (through the code
// page tables of the table layer, not through libxml2).
QByteArray Expected(const QStringList& lines) {
  return dbf::encode(dbf::CodePage::Cp1251, lines.join(QStringLiteral("\r\n")));
}

// The case name is HM, the own code, T, the code given to the constructor, an underscore, the
// year's last two digits, the two-digit month and a 1, then .XML. For example, 3011 gives 11 and
// September gives 09, and the id is the same name without the extension.
TEST(XmlPairNames, AcrossMonthsAndYears) {
  // One row of the table: the year and month passed in, and the expected case file name and id.
  struct Case {
    int year, month;
    const char* hm;
    const char* id;
  } cases[] = {
      {2023, 12, "HM540101T5400_23121.XML", "HM540101T5400_23121"},
      {2024, 1, "HM540101T5400_24011.XML", "HM540101T5400_24011"},
      {2010, 9, "HM540101T5400_10091.XML", "HM540101T5400_10091"},
      {3011, 10, "HM540101T5400_11101.XML", "HM540101T5400_11101"},
  };
  for (const Case& c : cases) {
    // The own code and the code that follows T are passed in directly, so no data folder is needed
    // to build the names.
    const XmlPairNames n = XmlPairFileNames(QStringLiteral("540101"), QStringLiteral("5400"), c.year, c.month);
    EXPECT_EQ(n.caseName, QString::fromLatin1(c.hm));
    EXPECT_EQ(n.caseId, QString::fromLatin1(c.id));
    // The persons file is named like the case file with LM in place of the first two letters, so
    // the two names always match after that prefix.
    EXPECT_EQ(n.personsName, QStringLiteral("LM") + QString::fromLatin1(c.hm).mid(2));
    EXPECT_EQ(n.personsId, QStringLiteral("LM") + QString::fromLatin1(c.id).mid(2));
  }
}

// The preset is the month before the given date, whatever its day: 15 January 2024 rolls back to
// December 2023, 31 March to February and 1 December to November.
TEST(XmlPairNames, PresetIsThePreviousMonth) {
  struct Case {
    QDate today;
    int year, month;
  } cases[] = {{{2024, 1, 15}, 2023, 12}, {{2024, 3, 31}, 2024, 2}, {{2024, 12, 1}, 2024, 11}};
  for (const Case& c : cases) {
    const XmlMonth m = XmlPresetMonth(c.today);
    // The date is streamed into each failure, so a failing case can be told apart from the others.
    EXPECT_EQ(m.year, c.year) << c.today.toString().toStdString();
    EXPECT_EQ(m.month, c.month) << c.today.toString().toStdString();
  }
}

// Builds the demo data folder and appends five cards to STACION.DBF, their stages to MTL.DBF and
// one representative to PARENTS.DBF. It then opens the data and makes a pair whose folder, date
// and random number are fixed, so both files come out the same on every run.
class XmlPairTest : public ::testing::Test {
 public:
  void SetUp() override {
    ASSERT_TRUE(fixture::buildDataFolder(dir.path()).ok());
    // Only these columns are filled; any other column of the table stays blank in the added rows.
    fixture::TableRows st;
    st.columns = {"ID",     "TIP_STAC", "FAMILY", "NAME",      "FATHER",    "POL",     "DR",      "NAPRAVLEN",
                  "VPOLIS", "SERIA",    "NUMBER", "NOMIB",     "NAPR_DIAG", "D_SERIA", "D_NOMBER", "IN_STAC",
                  "OUT_STAC", "RES_LECEN", "DZ"};
    // 8001: 24-hour stay, no representative, no patronymic, sent by the
    // hospital 102, text with a quote, an ampersand and an apostrophe.
    st.add({8001, 1, U("О'Нил \"&\""), U("Иван"), QString(), 1, QDate(2001, 5, 7), 102, 3, QString(),
            QStringLiteral("5400001234567890"), 123, QStringLiteral("I10"), QStringLiteral("5004"),
            QStringLiteral("123456"), QDate(2023, 3, 1), QDate(2023, 3, 10), 1, QVariant()});
    // 8002: day hospital, with a representative, died in the month (the
    // discharge entered in April), unknown sender, VPOLIS 0.
    st.add({8002, 2, U("Сидоров"), U("Пётр"), U("Петрович"), 2, QDate(2023, 1, 5), 0, 0, QStringLiteral("ЕЕ"),
            QStringLiteral("77"), 124, QStringLiteral("P07.3"), QString(), QString(), QDate(2023, 3, 15),
            QDate(2023, 4, 2), 6, QDate(2023, 3, 20)});
    // 8003: discharged in the month, no stage paid by the fund.
    st.add({8003, 1, U("Безполисов"), U("А"), QString(), 1, QDate(1970, 1, 1), 0, 0, QString(), QString(), 125,
            QString(), QString(), QString(), QDate(2023, 3, 1), QDate(2023, 3, 5), 1, QVariant()});
    // 8004: discharged in April.
    st.add({8004, 1, U("Апрелев"), U("Б"), QString(), 1, QDate(1970, 1, 1), 0, 0, QString(), QString(), 126,
            QString(), QString(), QString(), QDate(2023, 3, 25), QDate(2023, 4, 5), 1, QVariant()});
    // 8005: discharged in the month but dated dead in February.
    st.add({8005, 1, U("Февралев"), U("В"), QString(), 1, QDate(1970, 1, 1), 0, 0, QString(), QString(), 127,
            QString(), QString(), QString(), QDate(2023, 2, 1), QDate(2023, 3, 3), 6, QDate(2023, 2, 25)});
    // The rows go into the table found by file(), whatever case the fixture gave its file name.
    ASSERT_TRUE(fixture::appendRows(file("STACION.DBF"), st).ok());

    fixture::TableRows mtl;
    mtl.columns = {"ID",         "NOM_MTL",    "OPLAT",   "START",     "END",     "OTDELENIE", "EXTREN",
                   "KOD_MES",    "RES_LECHEN", "ISHOD_LECE", "VR_SPEC", "STAC_DIAG", "ACCOMP1", "MES_ACC1"};
    // Stage 1 of 8001 has OPLAT 1 and dates inside March, and it becomes the first SLUCH of that
    // card.
    mtl.add({8001, 1, 1, QDate(2023, 3, 1), QDate(2023, 3, 6), 3, 0, QStringLiteral("10121"), 1, 1,
             QStringLiteral("27"), QStringLiteral("I10"), QString(), QString()});
    // A stage not paid by the fund still goes with its card; no dates, no
    // result row, an unknown speciality.
    mtl.add({8001, 2, 2, QVariant(), QVariant(), 4, 1, QStringLiteral("20113"), QVariant(), QVariant(),
             QStringLiteral("99"), QStringLiteral("I11.9"), QStringLiteral("E11.9"), QStringLiteral("30001")});
    // The only stage of 8002 ends on 20 March, the same day as its DZ, though the card's OUT_STAC
    // is in April.
    mtl.add({8002, 1, 1, QDate(2023, 3, 15), QDate(2023, 3, 20), 5, 1, QStringLiteral("10151"), 6, 1,
             QStringLiteral("56"), QStringLiteral("P07.3"), QString(), QString()});
    // OPLAT 2 on the only stage of 8003 leaves that card out of the pair, even though it is
    // discharged in March.
    mtl.add({8003, 1, 2, QDate(2023, 3, 1), QDate(2023, 3, 5), 1, 0, QStringLiteral("10111"), 1, 1,
             QString(), QString(), QString(), QString()});
    mtl.add({8004, 1, 1, QDate(2023, 3, 25), QDate(2023, 4, 5), 1, 0, QStringLiteral("10111"), 1, 1,
             QString(), QString(), QString(), QString()});
    mtl.add({8005, 1, 1, QDate(2023, 2, 1), QDate(2023, 3, 3), 1, 0, QStringLiteral("10111"), 1, 1,
             QString(), QString(), QString(), QString()});
    ASSERT_TRUE(fixture::appendRows(file("MTL.DBF"), mtl).ok());

    // The representative of 8002 has no patronymic, which the persons file shows as НЕТ in OT_P.
    fixture::TableRows par;
    par.columns = {"ID", "FAMILY", "NAME", "FATHER", "DR"};
    par.add({8002, U("Сидорова"), U("Анна"), QString(), QDate(1990, 2, 3)});
    ASSERT_TRUE(fixture::appendRows(file("PARENTS.DBF"), par).ok());

    // The data is opened only after the rows are appended, so it reads the tables with these rows
    // in them.
    OpenDataFolder(data, dir.path());
    // The pair reads the opened data and the data folder; the code given here appears after T in
    // both file names.
    pair = std::make_unique<TXmlPair>(data, dir.path(), QStringLiteral("5400"));
    // Output goes to a second temporary folder, so a listing of that folder shows only what Run
    // wrote.
    pair->Folder = out.path();
    // This date is written into DATA of both headers as 2026-12-13.
    pair->Today = QDate(2026, 12, 13);
    // A fixed random number makes the SCHET CODE of the case file come out as 42.
    pair->Random = [] { return 42u; };
  }

  // Returns the existing entry whose name matches ignoring case; if none matches, it returns the
  // path with the name as given.
  QString file(const QString& name) const {
    for (const QString& f : QDir(dir.path()).entryList(QDir::Files))
      if (f.compare(name, Qt::CaseInsensitive) == 0) return QDir(dir.path()).filePath(f);
    return QDir(dir.path()).filePath(name);
  }

  // dir holds the data tables and out receives the written pair; both folders are removed when the
  // fixture goes away.
  QTemporaryDir dir, out;
  TData data;
  std::unique_ptr<TXmlPair> pair;
};

TEST_F(XmlPairTest, BothFilesByteForByte) {
  // The own code is read from the data folder, and the same 540101 appears in both file names and
  // in CODE_MO.
  EXPECT_EQ(pair->OwnCode(), QStringLiteral("540101"));
  const TXmlPair::Outcome o = pair->Run(2023, 3);
  // The findings are printed on failure, so a rejected card shows why it was rejected.
  ASSERT_TRUE(o.findings.isEmpty()) << o.findings.join('\n').toStdString();
  // Only 8001 and 8002 reach the files. 8003 has no stage with OPLAT 1, 8004 leaves in April, and
  // 8005 carries a February death date although it leaves in March. 8002 counts although it leaves
  // in April, because its DZ falls in March.
  EXPECT_EQ(o.cards, 2);
  EXPECT_EQ(o.casePath, QDir(out.path()).filePath(QStringLiteral("HM540101T5400_23031.XML")));
  EXPECT_EQ(o.personsPath, QDir(out.path()).filePath(QStringLiteral("LM540101T5400_23031.XML")));

  // Each card becomes a ZAP and each of its stages a SLUCH, including the unpaid stage 2 of 8001,
  // and IDCASE starts from 1 again for each card. USL_OK and IDSP follow TIP_STAC (1 gives 1 and
  // 5, 2 gives 2 and 6), and EXTREN 0 gives EXTR 1 while 1 gives 2. NAPRAVLEN 102 gives NPR_MO
  // 540102 and 0 an empty one, and VPOLIS 0 an empty element. DS0 comes from NAPR_DIAG, and DS2
  // and CODE_MES2 from ACCOMP1 and MES_ACC1. A stage without dates or result leaves DATA_1,
  // DATA_2, RSLT and ISHOD empty.
  QStringList hm = {
      "<?xml version=\"1.0\" encoding=\"Windows-1251\"?>",
      "<ZL_LIST>",
      "\t<ZGLV>",
      "\t\t<VERSION>1.0</VERSION>",
      "\t\t<DATA>2026-12-13</DATA>",
      "\t\t<FILENAME>HM540101T5400_23031</FILENAME>",
      "\t</ZGLV>",
      "\t<SCHET>",
      "\t\t<CODE>42</CODE>",
      "\t\t<CODE_MO>540101</CODE_MO>",
      "\t\t<YEAR>2023</YEAR>",
      "\t\t<MONTH>3</MONTH>",
      "\t\t<NSCHET/>", "\t\t<DSCHET/>", "\t\t<PLAT/>", "\t\t<SUMMAV/>", "\t\t<COMMENTS/>", "\t\t<SUMMAP/>",
      "\t\t<SANK_MEK/>", "\t\t<SANK_MEE/>", "\t\t<SANK_EKMP/>",
      "\t</SCHET>",
      // card 8001
      "\t<ZAP>",
      "\t\t<PR_NOV>0</PR_NOV>",
      "\t\t<PACIENT>",
      "\t\t\t<ID_PAC>8001</ID_PAC>",
      "\t\t\t<VPOLIS>3</VPOLIS>",
      "\t\t\t<SPOLIS/>",
      "\t\t\t<NPOLIS>5400001234567890</NPOLIS>",
      "\t\t\t<SMO/>", "\t\t\t<SMO_OGRN/>", "\t\t\t<SMO_OK/>", "\t\t\t<SMO_NAM/>",
      "\t\t\t<NOVOR>0</NOVOR>",
      "\t\t</PACIENT>",
      "\t\t<SLUCH>",
      "\t\t\t<IDCASE>1</IDCASE>", "\t\t\t<USL_OK>1</USL_OK>", "\t\t\t<VIDPOM>1</VIDPOM>",
      "\t\t\t<NPR_MO>540102</NPR_MO>", "\t\t\t<EXTR>1</EXTR>", "\t\t\t<PODR>3</PODR>", "\t\t\t<PROFIL/>",
      "\t\t\t<DET>1</DET>", "\t\t\t<NHISTORY>123</NHISTORY>", "\t\t\t<DATA_1>2023-03-01</DATA_1>",
      "\t\t\t<DATA_2>2023-03-06</DATA_2>", "\t\t\t<DS0>I10</DS0>", "\t\t\t<DS1>I10</DS1>", "\t\t\t<DS2/>",
      "\t\t\t<CODE_MES1>10121</CODE_MES1>", "\t\t\t<CODE_MES2/>", "\t\t\t<RSLT>101</RSLT>",
      "\t\t\t<ISHOD>101</ISHOD>", "\t\t\t<PRVS>76</PRVS>", "\t\t\t<IDDOKT/>", "\t\t\t<OS_SLUCH>2</OS_SLUCH>",
      "\t\t\t<IDSP>5</IDSP>",
      "\t\t\t<ED_COL/>", "\t\t\t<TARIF/>", "\t\t\t<SUMV/>", "\t\t\t<OPLATA/>", "\t\t\t<SUMP/>",
      "\t\t\t<REFREASON/>", "\t\t\t<SANK_MEK/>", "\t\t\t<SANK_MEE/>", "\t\t\t<SANK_EKMP/>", "\t\t\t<USL/>",
      "\t\t\t<COMMENTSL/>",
      "\t\t</SLUCH>",
      "\t\t<SLUCH>",
      "\t\t\t<IDCASE>2</IDCASE>", "\t\t\t<USL_OK>1</USL_OK>", "\t\t\t<VIDPOM>1</VIDPOM>",
      "\t\t\t<NPR_MO>540102</NPR_MO>", "\t\t\t<EXTR>2</EXTR>", "\t\t\t<PODR>4</PODR>", "\t\t\t<PROFIL/>",
      "\t\t\t<DET>0</DET>", "\t\t\t<NHISTORY>123</NHISTORY>", "\t\t\t<DATA_1/>", "\t\t\t<DATA_2/>",
      "\t\t\t<DS0>I10</DS0>", "\t\t\t<DS1>I11.9</DS1>", "\t\t\t<DS2>E11.9</DS2>",
      "\t\t\t<CODE_MES1>20113</CODE_MES1>", "\t\t\t<CODE_MES2>30001</CODE_MES2>", "\t\t\t<RSLT/>",
      "\t\t\t<ISHOD/>", "\t\t\t<PRVS/>", "\t\t\t<IDDOKT/>", "\t\t\t<OS_SLUCH>2</OS_SLUCH>",
      "\t\t\t<IDSP>5</IDSP>",
      "\t\t\t<ED_COL/>", "\t\t\t<TARIF/>", "\t\t\t<SUMV/>", "\t\t\t<OPLATA/>", "\t\t\t<SUMP/>",
      "\t\t\t<REFREASON/>", "\t\t\t<SANK_MEK/>", "\t\t\t<SANK_MEE/>", "\t\t\t<SANK_EKMP/>", "\t\t\t<USL/>",
      "\t\t\t<COMMENTSL/>",
      "\t\t</SLUCH>",
      "\t</ZAP>",
      // card 8002
      "\t<ZAP>",
      "\t\t<PR_NOV>0</PR_NOV>",
      "\t\t<PACIENT>",
      "\t\t\t<ID_PAC>8002</ID_PAC>",
      "\t\t\t<VPOLIS/>",
      "\t\t\t<SPOLIS>ЕЕ</SPOLIS>",
      "\t\t\t<NPOLIS>77</NPOLIS>",
      "\t\t\t<SMO/>", "\t\t\t<SMO_OGRN/>", "\t\t\t<SMO_OK/>", "\t\t\t<SMO_NAM/>",
      "\t\t\t<NOVOR>205011</NOVOR>",
      "\t\t</PACIENT>",
      "\t\t<SLUCH>",
      "\t\t\t<IDCASE>1</IDCASE>", "\t\t\t<USL_OK>2</USL_OK>", "\t\t\t<VIDPOM>1</VIDPOM>",
      "\t\t\t<NPR_MO/>", "\t\t\t<EXTR>2</EXTR>", "\t\t\t<PODR>5</PODR>", "\t\t\t<PROFIL/>",
      "\t\t\t<DET>4</DET>", "\t\t\t<NHISTORY>124</NHISTORY>", "\t\t\t<DATA_1>2023-03-15</DATA_1>",
      "\t\t\t<DATA_2>2023-03-20</DATA_2>", "\t\t\t<DS0>P07.3</DS0>", "\t\t\t<DS1>P07.3</DS1>", "\t\t\t<DS2/>",
      "\t\t\t<CODE_MES1>10151</CODE_MES1>", "\t\t\t<CODE_MES2/>", "\t\t\t<RSLT>205</RSLT>",
      "\t\t\t<ISHOD>206</ISHOD>", "\t\t\t<PRVS>68</PRVS>", "\t\t\t<IDDOKT/>", "\t\t\t<OS_SLUCH>1</OS_SLUCH>",
      "\t\t\t<IDSP>6</IDSP>",
      "\t\t\t<ED_COL/>", "\t\t\t<TARIF/>", "\t\t\t<SUMV/>", "\t\t\t<OPLATA/>", "\t\t\t<SUMP/>",
      "\t\t\t<REFREASON/>", "\t\t\t<SANK_MEK/>", "\t\t\t<SANK_MEE/>", "\t\t\t<SANK_EKMP/>", "\t\t\t<USL/>",
      "\t\t\t<COMMENTSL/>",
      "\t\t</SLUCH>",
      "\t</ZAP>",
      "</ZL_LIST>",
  };
  // FAM keeps the apostrophe but writes the quote and the ampersand as entities. A blank
  // patronymic, the card's or the representative's, becomes НЕТ. DOCSER and DOCNUM come from
  // D_SERIA and D_NOMBER, and the _P elements come from the PARENTS row of 8002, with W_P left
  // empty. FILENAME1 names the case file, and every element without a value is written
  // self-closed.
  QStringList lm = {
      "<?xml version=\"1.0\" encoding=\"Windows-1251\"?>",
      "<PERS_LIST>",
      "\t<ZGLV>",
      "\t\t<VERSION>1.0</VERSION>",
      "\t\t<DATA>2026-12-13</DATA>",
      "\t\t<FILENAME>LM540101T5400_23031</FILENAME>",
      "\t\t<FILENAME1>HM540101T5400_23031</FILENAME1>",
      "\t</ZGLV>",
      "\t<PERS>",
      "\t\t<ID_PAC>8001</ID_PAC>",
      "\t\t<FAM>О'Нил &quot;&amp;&quot;</FAM>",
      "\t\t<IM>Иван</IM>",
      "\t\t<OT>НЕТ</OT>",
      "\t\t<W>1</W>",
      "\t\t<DR>2001-05-07</DR>",
      "\t\t<FAM_P/>", "\t\t<IM_P/>", "\t\t<OT_P/>", "\t\t<W_P/>", "\t\t<DR_P/>",
      "\t\t<MR/>", "\t\t<DOCTYPE/>",
      "\t\t<DOCSER>5004</DOCSER>",
      "\t\t<DOCNUM>123456</DOCNUM>",
      "\t\t<SNILS/>", "\t\t<OKATOG/>", "\t\t<OKATOP/>", "\t\t<COMMENTP/>",
      "\t</PERS>",
      "\t<PERS>",
      "\t\t<ID_PAC>8002</ID_PAC>",
      "\t\t<FAM>Сидоров</FAM>",
      "\t\t<IM>Пётр</IM>",
      "\t\t<OT>Петрович</OT>",
      "\t\t<W>2</W>",
      "\t\t<DR>2023-01-05</DR>",
      "\t\t<FAM_P>Сидорова</FAM_P>", "\t\t<IM_P>Анна</IM_P>", "\t\t<OT_P>НЕТ</OT_P>", "\t\t<W_P/>",
      "\t\t<DR_P>1990-02-03</DR_P>",
      "\t\t<MR/>", "\t\t<DOCTYPE/>",
      "\t\t<DOCSER/>",
      "\t\t<DOCNUM/>",
      "\t\t<SNILS/>", "\t\t<OKATOG/>", "\t\t<OKATOP/>", "\t\t<COMMENTP/>",
      "\t</PERS>",
      "</PERS_LIST>",
  };
  // A file that could not be opened reads as empty, so it fails the comparison instead of stopping
  // the test.
  const QByteArray hmBytes = ReadAll(o.casePath), lmBytes = ReadAll(o.personsPath);
  // Latin-1 maps each byte to one character, so this compares the raw Windows-1251 bytes while
  // gtest can still print a difference.
  EXPECT_EQ(QString::fromLatin1(hmBytes), QString::fromLatin1(Expected(hm)));
  EXPECT_EQ(QString::fromLatin1(lmBytes), QString::fromLatin1(Expected(lm)));
  // The letters as bytes of the code page: "НЕТ" is CD C5 D2.
  EXPECT_TRUE(lmBytes.contains("<OT>\xCD\xC5\xD2</OT>"));
  // The expected lines are joined with CRLF and nothing follows the root's closing tag, so neither
  // file ends with a line break.
  EXPECT_TRUE(hmBytes.endsWith("\r\n</ZL_LIST>"));
  EXPECT_TRUE(lmBytes.endsWith("\r\n</PERS_LIST>"));
  for (const QByteArray& b : {hmBytes, lmBytes}) {
    // libxml2 must accept each file as well-formed with its declared Windows-1251 encoding;
    // XML_PARSE_NONET keeps the parse from reaching the network.
    xmlDocPtr doc = xmlReadMemory(b.constData(), int(b.size()), "pair.xml", nullptr, XML_PARSE_NONET);
    EXPECT_NE(doc, nullptr);
    xmlFreeDoc(doc);
  }
}

TEST_F(XmlPairTest, EmptyMonthWritesNothing) {
  // No card of this fixture falls in May 2023.
  const TXmlPair::Outcome o = pair->Run(2023, 5);
  EXPECT_EQ(o.cards, 0);
  // An empty month writes neither file, not even one with only a header.
  EXPECT_TRUE(QDir(out.path()).entryList(QDir::Files).isEmpty());
}

TEST_F(XmlPairTest, BadMesCodeIsListedAndNoFileIsWritten) {
  fixture::TableRows mtl;
  mtl.columns = {"ID", "NOM_MTL", "OPLAT", "START", "END", "KOD_MES"};
  // A third stage of 8001 with a code that contains a letter; its OPLAT 2 shows that unpaid stages
  // are checked too.
  mtl.add({8001, 3, 2, QDate(2023, 3, 6), QDate(2023, 3, 10), QStringLiteral("101A1")});
  ASSERT_TRUE(fixture::appendRows(file("MTL.DBF"), mtl).ok());
  const TXmlPair::Outcome o = pair->Run(2023, 3);
  // The single finding names the card, the stage number and the rejected code.
  ASSERT_EQ(o.findings.size(), 1);
  EXPECT_TRUE(o.findings[0].contains(QStringLiteral("8001")));
  EXPECT_TRUE(o.findings[0].contains(U("этап 3")));
  EXPECT_TRUE(o.findings[0].contains(QStringLiteral("101A1")));
  // Out stays empty, so a finding stops the run before either file is written.
  EXPECT_TRUE(QDir(out.path()).entryList(QDir::Files).isEmpty());
}

// A symbolic link planted at the case file's name points into the data folder, and an older
// persons file already sits at its name. Run has to replace both, leaving the link's target
// untouched.
TEST_F(XmlPairTest, PlantedLinkLeavesItsTargetAndAnOlderPairIsReplaced) {
  const QString victim = QDir(dir.path()).filePath(QStringLiteral("victim.txt"));
  {
    QFile f(victim);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("keep");
  }
  const QString hm = QDir(out.path()).filePath(QStringLiteral("HM540101T5400_23031.XML"));
  const QString lm = QDir(out.path()).filePath(QStringLiteral("LM540101T5400_23031.XML"));
  // symlink returns 0 on success; the link points at victim.txt.
  ASSERT_EQ(::symlink(QFile::encodeName(victim).constData(), QFile::encodeName(hm).constData()), 0);
  xml::WriteBeside(lm, "older");
  // The outcome is not needed here; the assertions below look at the files themselves.
  pair->Run(2023, 3);
  EXPECT_EQ(ReadAll(victim), "keep");
  EXPECT_FALSE(QFileInfo(hm).isSymLink());
  EXPECT_TRUE(ReadAll(hm).endsWith("</ZL_LIST>"));
  EXPECT_TRUE(ReadAll(lm).endsWith("</PERS_LIST>"));
  // Exactly two files remain in the output folder, so nothing written on the way is left beside
  // the pair.
  EXPECT_EQ(QDir(out.path()).entryList(QDir::Files).size(), 2);
}

// Card 8006 has a patronymic but no PARENTS row and no birth date. The checks below show NOVOR 0,
// an empty OS_SLUCH, DET 0, its own patronymic in OT and an empty DR.
TEST_F(XmlPairTest, PatronymicWithoutRepresentativeLeavesOsSluchEmpty) {
  fixture::TableRows st;
  st.columns = {"ID", "TIP_STAC", "FAMILY", "NAME", "FATHER", "POL", "OUT_STAC", "RES_LECEN"};
  st.add({8006, 1, U("Ленин"), U("Влад"), U("Ильич"), 1, QDate(2023, 3, 12), 1});
  ASSERT_TRUE(fixture::appendRows(file("STACION.DBF"), st).ok());
  fixture::TableRows mtl;
  mtl.columns = {"ID", "NOM_MTL", "OPLAT", "KOD_MES"};
  // The stage has no dates, so its SLUCH carries empty DATA_1 and DATA_2.
  mtl.add({8006, 1, 1, QStringLiteral("10111")});
  ASSERT_TRUE(fixture::appendRows(file("MTL.DBF"), mtl).ok());
  const TXmlPair::Outcome o = pair->Run(2023, 3);
  // Three cards are written: 8001, 8002 and the added 8006.
  ASSERT_EQ(o.cards, 3);
  // The files are decoded from Windows-1251, so they can be searched as text.
  const QString hm = dbf::decode(dbf::CodePage::Cp1251, ReadAll(o.casePath));
  const QString lm = dbf::decode(dbf::CodePage::Cp1251, ReadAll(o.personsPath));
  // The text is taken from the patient id of 8006 onwards, so the checks below search from its
  // record on.
  const QString zap = hm.mid(hm.indexOf(QStringLiteral("<ID_PAC>8006</ID_PAC>")));
  EXPECT_TRUE(zap.contains(QStringLiteral("<NOVOR>0</NOVOR>")));
  EXPECT_TRUE(zap.contains(QStringLiteral("<OS_SLUCH/>")));
  EXPECT_TRUE(zap.contains(QStringLiteral("<DET>0</DET>")));
  const QString pers = lm.mid(lm.indexOf(QStringLiteral("<ID_PAC>8006</ID_PAC>")));
  EXPECT_TRUE(pers.contains(U("<OT>Ильич</OT>")));
  EXPECT_TRUE(pers.contains(QStringLiteral("<DR/>")));
}

// Numbers go into the pair as their fields hold them: a case number of a
// whole-number field in its digits (never "8e+08"), one of a field with
// decimals with its places, a blank one as an empty element.
TEST_F(XmlPairTest, NumbersAsTheirFieldsHoldThem) {
  // One card per case: its id, the NOMIB it is given, and the NHISTORY text expected with the
  // whole-number field and with the field with decimals.
  struct Case {
    int id;
    QVariant nomib;
    const char* whole;     // NHISTORY with NOMIB as N(12)
    const char* decimals;  // and as N(12,2)
  } cases[] = {
      {800000000, 800000000, "800000000", "800000000.00"}, {999999999, 999999999, "999999999", "999999999.00"},
      {202600000, 202600000, "202600000", "202600000.00"}, {8011, -5, "-5", "-5.00"},
      {8012, 12.75, "13", "12.75"},                        {8013, QVariant(), "", ""},
  };
  // Each case gets one card discharged on 12 March and one paid stage, so every card reaches the
  // pair with IDCASE 1.
  fixture::TableRows st, mtl;
  st.columns = {"ID", "TIP_STAC", "FAMILY", "NAME", "POL", "NOMIB", "OUT_STAC", "RES_LECEN"};
  mtl.columns = {"ID", "NOM_MTL", "OPLAT", "KOD_MES"};
  for (const Case& c : cases) {
    st.add({c.id, 1, U("Числов"), U("Н"), 1, c.nomib, QDate(2023, 3, 12), 1});
    mtl.add({c.id, 1, 1, QStringLiteral("10111")});
  }
  ASSERT_TRUE(fixture::appendRows(file("MTL.DBF"), mtl).ok());
  // The fixture writes the value as it is; the program's field holds 12.75 as 13.
  ASSERT_TRUE(fixture::appendRows(file("STACION.DBF"), st).ok());

  // Returns the text of the first element with the tag after the card's patient id, or an empty
  // string for a self-closed one. The +2 skips the angle brackets: in <NHISTORY>13</NHISTORY> the
  // tag has 8 letters, so the text starts at index 10.
  auto element = [](const QString& doc, int id, const QString& tag) {
    const QString from = doc.mid(doc.indexOf(QStringLiteral("<ID_PAC>%1</ID_PAC>").arg(id)));
    const int open = from.indexOf('<' + tag);
    // The check for a self-closed element comes first, because otherwise the closing tag it
    // searches for would belong to a later card.
    if (from.mid(open).startsWith('<' + tag + QStringLiteral("/>"))) return QString();
    const int start = open + tag.size() + 2;
    return from.mid(start, from.indexOf(QStringLiteral("</") + tag, start) - start);
  };
  // The first pass reads NOMIB as N(12); the second retypes it to N(12,2) and runs again.
  for (bool withDecimals : {false, true}) {
    SCOPED_TRACE(withDecimals ? "N(12,2)" : "N(12)");
    if (withDecimals) {
      // The tables are closed before the file's column is retyped on disk, and are opened again
      // afterwards.
      data.CloseTables();
      ASSERT_TRUE(
          dbf::Table::retypeColumn(file("STACION.DBF"), "NOMIB", dbf::FieldDef::numeric("NOMIB", 12, 2)).ok());
      OpenDataFolder(data, dir.path());
      // 8012 is given 12.75 again through the program's own table, since the whole-number field
      // had already stored it as 13.
      ds::Table t;
      t.DatabaseName = dir.path();
      t.TableName = QStringLiteral("STACION.DBF");
      t.Open();
      ASSERT_TRUE(t.Locate(QStringLiteral("ID"), 8012));
      t.Edit();
      t.FieldByName(QStringLiteral("NOMIB"))->SetAsFloat(12.75);
      // PostAndFlush puts the row on disk before Run reads the table.
      t.PostAndFlush();
      t.Close();
    }
    // The second run writes the same two names over the first run's files.
    const TXmlPair::Outcome o = pair->Run(2023, 3);
    ASSERT_TRUE(o.findings.isEmpty()) << o.findings.join('\n').toStdString();
    const QString hm = dbf::decode(dbf::CodePage::Cp1251, ReadAll(o.casePath));
    const QString lm = dbf::decode(dbf::CodePage::Cp1251, ReadAll(o.personsPath));
    for (const Case& c : cases) {
      SCOPED_TRACE(c.id);
      ASSERT_TRUE(hm.contains(QStringLiteral("<ID_PAC>%1</ID_PAC>").arg(c.id)));
      ASSERT_TRUE(lm.contains(QStringLiteral("<ID_PAC>%1</ID_PAC>").arg(c.id)));
      EXPECT_EQ(element(hm, c.id, QStringLiteral("NHISTORY")),
                QString::fromLatin1(withDecimals ? c.decimals : c.whole));
      // IDCASE is 1 for each card because each card has exactly one stage.
      EXPECT_EQ(element(hm, c.id, QStringLiteral("IDCASE")), QStringLiteral("1"));
    }
  }
}

// With the PATH of the lpu setting changed to 999, OwnCode falls back to six zeros instead of
// 540101.
TEST_F(XmlPairTest, OwnCodeWithoutItsRowIsZeros) {
  data.Init.Open();
  ASSERT_TRUE(data.Init.Locate(QStringLiteral("ID"), QStringLiteral("lpu")));
  data.Init.Edit();
  data.Init.FieldByName(QStringLiteral("PATH"))->SetAsString(QStringLiteral("999"));
  data.Init.Post();
  EXPECT_EQ(pair->OwnCode(), QStringLiteral("000000"));
}

}  // namespace
