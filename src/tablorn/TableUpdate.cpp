/*
 * Replaces each table of the data folder that has a counterpart in TransFiles with a copy in the
 * shipped structure. workList picks the names, run walks them in order, and updateTable converts
 * one table. For each table it opens the old table exclusively, creates a "_new" table from the
 * shipped header, and copies the rows through byte runs and convertValue. It then rebuilds the
 * index from the old tags and hands the files to swapIn. On any failure the "_new" files are
 * removed and the old table is left as it was; the progress callback can stop the work between
 * rows.
 */
#include "TableUpdate.h"

#include "FieldConvert.h"
#include "platform/dbf/mdxindex.h"
#include "platform/dbf/paths.h"
#include "platform/dbf/table.h"
#include "platform/dbf/table_fill.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstring>
#include <memory>

namespace tablorn {
namespace {

// Progress is reported for every record number divisible by this. For 10000 rows the calls come at
// 4096 and 8192, plus the start and end calls that updateTable makes itself.
constexpr uint32_t kProgressRows = 4096;

QString nameOf(const QString& path) { return QFileInfo(path).fileName(); }

// The match ignores letter case, so "MTL.DBF" counts as a table.
bool isDbfName(const QString& name) { return name.endsWith(QStringLiteral(".dbf"), Qt::CaseInsensitive); }

// What a failed open of the old table means to the user.
QString openFailure(const dbf::Status& s, const QString& path) {
  // Only a Locked status gets the message about other programs; every other failure is reported as
  // a damaged or unreachable file.
  if (s.code() == dbf::Status::Code::Locked)
    return QStringLiteral("Невозможно получить монопольный доступ к таблице %1: она открыта другой программой; "
                          "закройте Harvel на всех рабочих местах и повторите обновление")
        .arg(nameOf(path));
  return QStringLiteral("таблицу %1 не удалось открыть (файл повреждён или недоступен); проверьте файл "
                        "и повторите обновление")
      .arg(nameOf(path));
}

QString shownValue(dbf::Table& table, const dbf::Record& in, int field) {
  QString v;
  if (in.fields()[size_t(field)].type == dbf::FieldType::Memo) {
    auto m = table.memo(in, field);
    v = m.ok() ? m.value() : QString();
  } else {
    v = in.text(field);
  }
  // Long values are shortened for the message: a 50-character value shows as its first 40
  // characters followed by "...". An unreadable memo shows as empty.
  return v.size() > 40 ? v.left(40) + QStringLiteral("...") : v;
}

QString conversionFailure(ConvertResult res, uint32_t recno, dbf::Table& oldTable, const dbf::Record& in,
                          const rFild& f, const dbf::FieldDef& to) {
  const dbf::FieldDef& from = in.fields()[size_t(f.OldIndex)];
  const QString value = shownValue(oldTable, in, f.OldIndex);
  const QString head = QStringLiteral("запись %1: значение «%2» поля %3 (%4) ")
                           .arg(recno)
                           .arg(value, f.FieldName, describeField(from));
  QString what;
  switch (res) {
    case ConvertResult::TooWide:
      what = QStringLiteral("не помещается в новое поле %1 (%2)");
      break;
    case ConvertResult::LosesDecimals:
      what = QStringLiteral("потеряло бы знаки после запятой в новом поле %1 (%2)");
      break;
    case ConvertResult::NotAValue:
      // The wording follows the new field's type: date, logical, or number for anything else.
      what = to.type == dbf::FieldType::Date      ? QStringLiteral("не является датой для нового поля %1 (%2)")
             : to.type == dbf::FieldType::Logical ? QStringLiteral("не является логическим значением для нового поля %1 (%2)")
                                                  : QStringLiteral("не является числом для нового поля %1 (%2)");
      break;
    case ConvertResult::NoConversion:
      what = QStringLiteral("нельзя преобразовать в тип нового поля %1 (%2)");
      break;
    case ConvertResult::MemoError:
    case ConvertResult::Ok:
      return QStringLiteral("запись %1: не удалось перенести текст примечания поля %2 (файл примечаний повреждён "
                            "или недоступен); проверьте файл примечаний и повторите обновление")
          .arg(recno)
          .arg(f.FieldName);
  }
  // The two placeholders of each text are filled with the new field's name and its "C 40"-style
  // description.
  return head + what.arg(to.name, describeField(to)) +
         QStringLiteral("; исправьте значение в Harvel или структуру в TransFiles и повторите обновление");
}

// Removes the "_new" files of a table; false when one stays.
bool removeNewFiles(const QString& newPath) {
  // filesOf finds the "_new" table's index and memo file in any letter case. A file that is absent
  // counts as removed, so false means some remove actually failed.
  const TableFiles f = filesOf(newPath);
  bool ok = true;
  for (const QString& p : {f.dbf, f.mdx, f.dbt})
    if (!p.isEmpty() && QFileInfo::exists(p) && !QFile::remove(p)) ok = false;
  return ok;
}

}  // namespace

QString transFolderOf(const QString& appPath) {
  // The folder is looked up beside the program through resolvePath, the same lookup used for table
  // names.
  return dbf::resolvePath(QStringLiteral("TransFiles"), appPath);
}

QString missingTransFiles(const QString& appPath) {
  const QString folder = transFolderOf(appPath);
  const QDir trans(folder);
  // A single .dbf file in the folder is enough to report nothing missing; an absent folder or one
  // without .dbf files gives the message with the native path.
  if (trans.exists())
    for (const QString& name : trans.entryList(QDir::Files | QDir::Hidden))
      if (isDbfName(name)) return {};
  return QStringLiteral("Нет таблиц новой структуры: папка %1 рядом с программой отсутствует или пуста. "
                        "Положите в нее таблицы TransFiles из поставки Tablorn и запустите программу снова.")
      .arg(QDir::toNativeSeparators(folder));
}

bool startupCheck(const QString& appPath, const QString& dbPath) {
  bool shipped = false, data = false;
  // Both mtl.dbf files must exist and be regular files: the shipped one and the one in the data
  // folder, where an empty dbPath means the current folder.
  const QString transMtl = dbf::resolvePath(QStringLiteral("mtl.dbf"), transFolderOf(appPath), &shipped);
  const QString dataMtl =
      dbf::resolvePath(QStringLiteral("mtl.dbf"), dbPath.isEmpty() ? QDir::currentPath() : dbPath, &data);
  return shipped && data && QFileInfo(transMtl).isFile() && QFileInfo(dataMtl).isFile();
}

// Converted tables come first, one per line, then the failed ones with their reasons after an
// empty line. CR separates the lines because showMessage turns it into a line break. An empty
// result list gives an empty text.
QString UpdateReport::text() const {
  QString t;
  QStringList failed;
  for (const TableResult& r : tables) {
    if (!r.converted) continue;
    if (t.isEmpty()) t = QStringLiteral("Преобразованные таблицы:");
    t += u'\r' + r.name;
  }
  for (const TableResult& r : tables)
    if (!r.converted) failed << r.name + QStringLiteral(": ") + r.reason;
  if (!failed.isEmpty()) {
    if (!t.isEmpty()) t += QStringLiteral("\r\r");
    t += QStringLiteral("Не преобразованы (прежние таблицы оставлены как были):");
    for (const QString& f : failed) t += u'\r' + f;
  }
  return t;
}

TableUpdater::TableUpdater(QString transFolder, QString dataFolder)
    : transFolder_(std::move(transFolder)), dataFolder_(std::move(dataFolder)) {}

QStringList TableUpdater::workList() const {
  QStringList list;
  const QDir trans(transFolder_);
  const QString transCanonical = trans.canonicalPath();
  // The names are sorted ignoring case, which also fixes the order in which run updates the
  // tables.
  for (const QString& name : trans.entryList(QDir::Files | QDir::Hidden, QDir::Name | QDir::IgnoreCase)) {
    if (!isDbfName(name)) continue;
    bool found = false;
    const QString old = dbf::resolvePath(name, dataFolder_, &found);
    if (!found || !QFileInfo(old).isFile()) continue;
    // The TransFiles folder chosen as the data folder: nothing to replace.
    if (QFileInfo(old).canonicalPath() == transCanonical) continue;
    list << name;
  }
  return list;
}

std::vector<rFild> TableUpdater::matchFields(const QStringList& oldNames, const QStringList& newNames) {
  std::vector<rFild> filds;
  for (int o = 0; o < oldNames.size(); ++o) {
    // A field present only in the old table is dropped. A field present only in the new structure
    // keeps its blank value, because each row starts from the blank record.
    const int n = newNames.indexOf(oldNames[o]);  // exact, case-sensitive
    if (n >= 0) filds.push_back({oldNames[o], n, o});
  }
  return filds;
}

UpdateReport TableUpdater::run(const ProgressFn& progress) {
  UpdateReport report;
  const QStringList list = workList();
  for (int i = 0; i < list.size(); ++i) {
    // Once a table has been cancelled, the rest are listed as not processed without being opened.
    if (report.cancelled) {
      TableResult r;
      r.name = list[i];
      r.reason = QStringLiteral("не обработана: обновление прервано");
      report.tables.push_back(r);
      continue;
    }
    bool cancelled = false;
    // The wrapper remembers a false answer from the caller's callback; an empty callback never
    // cancels.
    const ProgressFn watch = [&](const Progress& p) {
      if (!progress || progress(p)) return true;
      cancelled = true;
      return false;
    };
    report.tables.push_back(updateTable(list[i], watch, i + 1, int(list.size())));
    report.cancelled = cancelled;
  }
  return report;
}

// The fail lambda clears the row count, so a failed table reports no rows even if some were
// copied.
TableResult TableUpdater::updateTable(const QString& name, const ProgressFn& progress, int tableNo, int tableCount) {
  TableResult r;
  r.name = name;
  const auto fail = [&r](const QString& reason) {
    r.converted = false;
    r.rows = 0;
    r.reason = reason;
    return r;
  };
  Progress step{name, tableNo, tableCount, 0, 0};
  // A cancel at this first call leaves nothing to clean up: no file has been opened or created
  // yet.
  if (progress && !progress(step)) return fail(QStringLiteral("обновление прервано; прежняя таблица оставлена как была"));

  bool found = false;
  const QString oldPath = dbf::resolvePath(name, dataFolder_, &found);
  if (!found) return fail(QStringLiteral("таблица %1 не найдена в папке базы").arg(name));
  // The shipped file is taken by the name exactly as listed, while the old table was found in the
  // data folder in any letter case.
  const QString shipped = QDir(transFolder_).filePath(name);
  auto shippedHeader = dbf::readHeader(shipped);
  if (!shippedHeader.ok())
    return fail(QStringLiteral("файл новой структуры TransFiles/%1 не читается (повреждён или недоступен); "
                               "замените его файлом из поставки")
                    .arg(name));
  const dbf::Header& newHeader = shippedHeader.value().first;

  // Exclusive for the whole update: nobody writes a row that the copy would
  // miss, and a table that Harvel holds open is refused.
  dbf::OpenOptions oo;
  oo.exclusive = true;
  oo.skipProductionIndex = true;  // rows are read in file order; the index only lends its tags
  auto opened = dbf::Table::open(oldPath, oo);
  if (!opened.ok()) return fail(openFailure(opened.status(), oldPath));
  dbf::Table& oldTable = *opened.value();
  std::vector<dbf::TagDef> tags;
  // Tags are taken only when the header marks a production index. If the tag headers cannot be
  // read, the new table simply gets no tags.
  if (oldTable.header().productionIndex) {
    // An index whose tag headers cannot be read gives no tags: Harvel's
    // index repair builds the new table's index at its next start.
    auto defs = dbf::ProductionIndex::tagDefsOf(oldPath);
    if (defs.ok()) tags = std::move(defs.value());
  }

  const QFileInfo oi(oldPath);
  // completeBaseName keeps everything before the last dot, so ".../MTL.dbf" becomes
  // ".../MTL_new.dbf".
  const QString newPath = oi.absolutePath() + u'/' + oi.completeBaseName() + QStringLiteral("_new.dbf");
  // A "_new" table is ours: one left by an interrupted run goes.
  if (!removeNewFiles(newPath))
    return fail(QStringLiteral("файл %1, оставшийся от прошлого обновления, не удаётся удалить; удалите его "
                               "и повторите обновление")
                    .arg(nameOf(newPath)));

  dbf::FieldList newFields = shippedHeader.value().second;
  dbf::CreateOptions co;
  co.version = newHeader.version;
  co.languageByte = newHeader.languageByte;
  // The code page comes from the shipped language byte. A C field in a table whose code page
  // differs therefore fails sameBytes and goes through convertValue.
  co.codePage = dbf::codePageForLanguageByte(newHeader.languageByte);
  // The keys of the tags that fit the new fields are made as the rows are
  // written, and the index is built from them; the header carries the
  // index's flags from the start, so the build need not write it again.
  std::unique_ptr<dbf::KeysOfRecords> keys;
  // KeysOfRecords exists only when the old table had tags. The fields it flags are marked indexed,
  // and the header announces an index only when some tag survives.
  if (!tags.empty()) keys = std::make_unique<dbf::KeysOfRecords>(newPath, newFields, co.codePage, tags);
  const std::vector<bool> flags =
      keys ? keys->fieldFlags(newFields.size()) : std::vector<bool>(newFields.size(), false);
  for (size_t i = 0; i < newFields.size(); ++i) newFields[i].indexed = flags[i];
  co.productionIndex = keys && !keys->tags().empty();
  auto created = dbf::Table::create(newPath, newFields, co);
  std::unique_ptr<dbf::Table> newTable = created.ok() ? std::move(created.value()) : nullptr;
  // The new table is closed before its files are removed. If a file cannot be removed, the reason
  // is extended so the user can delete it.
  const auto failNew = [&](const QString& reason) {
    newTable.reset();
    QString why = reason;
    if (!removeNewFiles(newPath))
      why += QStringLiteral("; файл %1 не удалось удалить, удалите его вручную").arg(nameOf(newPath));
    return fail(why);
  };
  if (!newTable)
    return failNew(QStringLiteral("не удалось создать файл %1; проверьте свободное место на диске и права на папку "
                                  "базы и повторите обновление")
                       .arg(nameOf(newPath)));

  // The update writes the new table alone: an exclusive open spares each
  // append the header lock and the re-read of the count.
  newTable.reset();
  dbf::OpenOptions no;
  no.exclusive = true;
  no.skipProductionIndex = true;
  no.codePage = co.codePage;
  auto reopened = dbf::Table::open(newPath, no);
  if (!reopened.ok())
    return failNew(QStringLiteral("не удалось открыть созданный файл %1; проверьте права на папку базы и повторите "
                                  "обновление")
                       .arg(nameOf(newPath)));
  newTable = std::move(reopened.value());
  // Without memo fields the rows go into the file in large writes, the
  // whole file put in place once they are all there; a memo field's text
  // needs the table itself, row by row.
  std::unique_ptr<dbf::TableFill> fill;
  // TableFill is used only when there is no memo field; memo text must be written through
  // newTable->setMemo for each row.
  if (std::none_of(newFields.begin(), newFields.end(),
                   [](const dbf::FieldDef& f) { return f.type == dbf::FieldType::Memo; })) {
    auto began = dbf::TableFill::begin(newPath);
    if (!began.ok())
      return failNew(QStringLiteral("не удалось создать файл %1; проверьте свободное место на диске и права на папку "
                                    "базы и повторите обновление")
                         .arg(nameOf(newPath)));
    fill = std::move(began.value());
  }

  QStringList oldNames, newNames;
  for (const dbf::FieldDef& f : oldTable.fields()) oldNames << f.name;
  for (const dbf::FieldDef& f : newTable->fields()) newNames << f.name;
  const std::vector<rFild> filds = matchFields(oldNames, newNames);
  // Fields whose bytes go as they are, joined into runs that lie side by
  // side in both records; the others go through the conversion table.
  struct Run {
    int from, to, length;
  };
  std::vector<Run> runs;
  std::vector<rFild> converted;
  for (const rFild& f : filds) {
    const dbf::FieldDef& of = oldTable.fields()[size_t(f.OldIndex)];
    const dbf::FieldDef& nf = newTable->fields()[size_t(f.NewIndex)];
    // Runs merge fields that are adjacent in both records. Old fields at offsets 1 (length 10) and
    // 11 (length 5), mapped to new offsets 1 and 11, make one run {1, 1, 15}. If the second new
    // offset were 20 instead, they would stay two runs.
    if (!sameBytes(of, oldTable.codePage(), nf, newTable->codePage())) {
      converted.push_back(f);
    } else if (!runs.empty() && runs.back().from + runs.back().length == of.offset &&
               runs.back().to + runs.back().length == nf.offset) {
      runs.back().length += of.length;
    } else {
      runs.push_back({of.offset, nf.offset, of.length});
    }
  }

  const uint32_t count = oldTable.recordCount();
  step.rowCount = count;
  // The rows are read a block at a time; a row's bytes go straight from the
  // block into the new record, and only a row with fields to convert is
  // made a record of the old table first.
  dbf::Record in = oldTable.blankRecord();
  const dbf::Record blank = newTable->blankRecord();
  dbf::Record out = blank;
  char* const to = out.bytes().data();  // out keeps its own bytes from here on
  const char* const blankBytes = blank.bytes().constData();
  const size_t newLength = size_t(blank.bytes().size());
  const size_t oldLength = size_t(in.bytes().size());
  QString failure;  // why the copy stopped, when it did
  uint32_t next = 1;  // the record to come
  // The scan hands over blocks of n raw records starting at record first, and a non-ok status
  // stops it. The failure text tells this code's own stops apart from a read error of the scan.
  const dbf::Status scanned = oldTable.scan([&](uint32_t first, uint32_t n, const char* bytes) {
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t recno = first + i;
      // next stays one past the last record handed over, so a read error is reported at the record
      // that could not be read.
      next = recno + 1;
      if (progress && recno % kProgressRows == 0) {
        step.row = recno;
        if (!progress(step)) {
          failure = QStringLiteral("обновление прервано; прежняя таблица оставлена как была");
          return dbf::Status::InvalidArgument(oldPath, failure);
        }
      }
      const char* const from = bytes + size_t(i) * oldLength;
      // Deleted rows are not rows of the table any more.
      if (from[0] == '*') continue;
      // Each row starts from the blank record, so unmatched new fields are blank and nothing of
      // the previous row lingers.
      std::memcpy(to, blankBytes, newLength);
      for (const Run& run : runs) std::memcpy(to + run.to, from + run.from, size_t(run.length));
      // The old record is filled only when some field needs conversion, since convertValue reads
      // through a Record.
      if (!converted.empty()) std::memcpy(in.bytes().data(), from, oldLength);
      for (const rFild& f : converted) {
        const ConvertResult res = convertValue(oldTable, in, f.OldIndex, *newTable, out, f.NewIndex);
        if (res != ConvertResult::Ok) {
          failure = conversionFailure(res, recno, oldTable, in, f, newTable->fields()[size_t(f.NewIndex)]);
          return dbf::Status::InvalidArgument(oldPath, failure);
        }
      }
      // The index keys are taken from the new record's bytes before the row is written.
      if (keys) keys->add(to);
      if (!(fill ? fill->append(out) : newTable->append(out).status()).ok()) {
        failure = QStringLiteral("не удалось записать файл %1; проверьте свободное место на диске и повторите "
                                 "обновление")
                      .arg(nameOf(newPath));
        return dbf::Status::InvalidArgument(newPath, failure);
      }
      ++r.rows;
    }
    return dbf::Status();
  });
  // Checked before the scan status, because this code's own stops also make the scan return an
  // error.
  if (!failure.isEmpty()) return failNew(failure);
  if (!scanned.ok())
    return failNew(QStringLiteral("запись %1 таблицы %2 не читается (файл повреждён); проверьте таблицу "
                                  "и повторите обновление")
                       .arg(next)
                       .arg(nameOf(oldPath)));
  // A last call with row equal to the count lets the gauge reach its end; a cancel here still
  // discards the finished copy.
  if (progress && count > 0) {
    step.row = count;
    if (!progress(step)) return failNew(QStringLiteral("обновление прервано; прежняя таблица оставлена как была"));
  }
  // With TableFill the whole file is put in place by commit; otherwise the appended table is
  // synced.
  if (!(fill ? fill->commit() : newTable->sync()).ok())
    return failNew(QStringLiteral("не удалось записать файл %1 на диск; проверьте свободное место на диске "
                                  "и повторите обновление")
                       .arg(nameOf(newPath)));
  // The new table is closed before the index is built from its file.
  newTable.reset();

  if (!tags.empty()) {
    if (!dbf::ProductionIndex::rebuildAfterRestructure(newPath, tags, keys.get()).ok())
      return failNew(QStringLiteral("не удалось построить индекс новой таблицы %1; проверьте свободное место на "
                                    "диске и повторите обновление")
                         .arg(nameOf(newPath)));
    auto kept = dbf::ProductionIndex::tagDefsOf(newPath);
    for (const dbf::TagDef& t : tags) {
      bool in = false;
      // Tags are compared by name ignoring case. If the new index's tags cannot be read, every old
      // tag is listed as dropped.
      if (kept.ok())
        for (const dbf::TagDef& k : kept.value()) in = in || k.name.compare(t.name, Qt::CaseInsensitive) == 0;
      (in ? r.keptTags : r.droppedTags) << t.name;
    }
  }

  const SwapResult swap = swapIn(oldPath, filesOf(newPath), rename_);
  // The old table stays open, with its exclusive access, until swapIn has finished its renames.
  opened.value().reset();
  // A failed swap has undone its own renames, so the new files are back under their "_new" names
  // and failNew removes them.
  if (!swap.ok) return failNew(swap.reason);
  r.converted = true;
  return r;
}

}  // namespace tablorn
