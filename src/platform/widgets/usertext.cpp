/*
 * Turns the program's error messages into Russian for the user. UserText runs its passes over a
 * message in a fixed order. withoutStatements cuts out the SQL statements and logs them. The
 * strerror texts of errno values are then replaced by their Russian wording, and the ordered
 * phrase table rewrites the engine's, SQLite's and Firebird's English phrases. Last,
 * EnglishSentence finds each run of two or more English words that no table knew, and UserText
 * swaps that sentence for one fixed Russian sentence, logging the line as it was. Both tables are
 * built once, on first use.
 */
#include "platform/widgets/usertext.h"

#include <QDebug>
#include <QRegularExpression>
#include <QStringList>
#include <QtGlobal>

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <set>
#include <vector>

namespace ui {

namespace {

// One rewrite rule. UserText hands both members to QString::replace, which puts each match's
// captures where \1, \2 stand in the Russian text.
struct Phrase {
  QRegularExpression pattern;
  QString russian;  // \1, \2 ... stand for the pattern's captures
};

// Both texts are read as UTF-8, so the Cyrillic literals keep their letters. The pattern gets
// default options, so matching is case-sensitive.
Phrase P(const char* pattern, const char* russian) {
  return {QRegularExpression(QString::fromUtf8(pattern)), QString::fromUtf8(russian)};
}

// Longer phrases come before the shorter ones they contain.
const std::vector<Phrase>& phrases() {
  // Made on the first call and kept for the program's life. UserText applies the rules one after
  // another to the whole text, and each rule replaces every match, so a later rule sees what
  // earlier ones wrote. No pattern is anchored, so a phrase is found inside a longer message.
  // Order matters where one phrase contains another: if "file not found" ran first, "index file
  // not found" would become "index файл не найден" and the longer rule would never match. The "SQL
  // error code = N" rule writes an empty text, which drops those words.
  static const std::vector<Phrase> list = {
      // Files.
      P(R"(index file not found)", "индексный файл не найден"),
      P(R"(file not found)", "файл не найден"),
      P(R"(is a folder, not a file)", "это папка, а не файл"),
      P(R"(a file of this name exists already)", "файл с таким именем уже есть"),
      P(R"(cannot open: )", "не открывается: "),
      P(R"(cannot write a new file beside it: )", "рядом с ним не удается записать новый файл: "),
      P(R"(the new file (.+) was replaced by another while it was written)",
        "новый файл \\1 подменен другим во время записи"),
      P(R"(the new file is gone)", "новый файл пропал"),
      P(R"(read failed: )", "ошибка чтения: "),
      P(R"(write failed: )", "ошибка записи: "),
      P(R"(sync failed: )", "ошибка сброса на диск: "),
      P(R"(truncate failed: )", "ошибка усечения: "),
      P(R"(stat failed: )", "ошибка чтения свойств файла: "),
      P(R"(lock failed: )", "ошибка блокировки: "),
      P(R"(file ends early \(wanted (\d+) bytes at offset (\d+), found (\d+)\))",
        "файл обрывается: со смещения \\2 нужно \\1 байт, есть \\3"),
      P(R"(scratch file ends early)", "рабочий файл обрывается"),
      // Sharing.
      P(R"(the file is in use by another user)", "файл занят другим пользователем"),
      P(R"(record (\d+) is locked by another user)", "запись \\1 занята другим пользователем"),
      P(R"(the table is open elsewhere; it cannot be packed or emptied now)",
        "таблица открыта в другом месте; сжать или очистить ее сейчас нельзя"),
      P(R"(the table is open elsewhere; exclusive use is not possible)",
        "таблица открыта в другом месте; монопольный доступ невозможен"),
      P(R"(the table is open elsewhere and cannot be replaced)",
        "таблица открыта в другом месте и не может быть заменена"),
      P(R"(the table is already open read-only in this program)",
        "таблица уже открыта в программе только для чтения"),
      P(R"(the table is already open in this program; exclusive use is not possible)",
        "таблица уже открыта в программе; монопольный доступ невозможен"),
      P(R"(the table is open read-only; it may not be changed)",
        "таблица открыта только для чтения; изменять ее нельзя"),
      P(R"(the index file may not be written \(no write permission\))",
        "в индексный файл нельзя писать (нет права записи)"),
      P(R"(the index file is not open)", "индексный файл не открыт"),
      P(R"(cannot delete the index file)", "индексный файл не удаляется"),
      // The table's structure and records.
      P(R"(file is too short to be a dBASE table \((\d+) bytes\))",
        "файл слишком короток для таблицы dBASE (\\1 байт)"),
      P(R"(dBASE 7 tables are not supported \(version byte 0x([0-9A-Fa-f]+)\))",
        "таблицы dBASE 7 не поддерживаются (байт версии 0x\\1)"),
      P(R"(not a dBASE III/IV table \(version byte 0x([0-9A-Fa-f]+)\))",
        "это не таблица dBASE III/IV (байт версии 0x\\1)"),
      P(R"(the table has no fields)", "в таблице нет полей"),
      P(R"(record length is 0)", "длина записи равна 0"),
      P(R"(record length (\d+) does not match the fields \((\d+)\))",
        "длина записи \\1 не совпадает с полями (\\2)"),
      P(R"(record length (\d+) exceeds (\d+) bytes)", "длина записи \\1 больше \\2 байт"),
      P(R"(record (\d+) is cut short by the end of the file)", "запись \\1 обрезана концом файла"),
      P(R"(file ends inside record (\d+) of (\d+))", "файл обрывается внутри записи \\1 из \\2"),
      P(R"(file is shorter than its header \((\d+) bytes, header length (\d+)\))",
        "файл короче своего заголовка (\\1 байт, длина заголовка \\2)"),
      P(R"(header could not be read whole \((\d+) of (\d+) bytes\))",
        "заголовок не прочитан целиком (\\1 из \\2 байт)"),
      P(R"(header has no 0x0D terminator within its length (\d+))",
        "в заголовке длиной \\1 нет завершающего байта 0x0D"),
      P(R"(header length (\d+) does not hold whole field descriptors and the 0x0D terminator)",
        "длина заголовка \\1 не вмещает описания полей и завершающий байт 0x0D"),
      P(R"(header length (\d+) is too small for one field)", "длина заголовка \\1 мала даже для одного поля"),
      P(R"(field (\S+) \((\S+)\) has unknown type (\S+))", "поле \\1 (\\2) неизвестного типа \\3"),
      P(R"(field (\d+) \((\S+)\): width 0)", "поле \\1 (\\2): ширина 0"),
      P(R"(field (\d+) \((\S+)\): date field of width (\d+))", "поле \\1 (\\2): поле даты шириной \\3 вместо 8"),
      P(R"(field (\d+) \((\S+)\): logical field of width (\d+))",
        "поле \\1 (\\2): логическое поле шириной \\3 вместо 1"),
      P(R"(field (\d+) \((\S+)\): memo field of width (\d+))", "поле \\1 (\\2): поле примечания шириной \\3 вместо 10"),
      P(R"(field (\d+) \((\S+)\): (\d+) decimals in a width of (\d+))",
        "поле \\1 (\\2): \\3 знаков после запятой при ширине \\4"),
      P(R"x(field name "([^"]*)" must have 1 to 10 characters)x", "имя поля «\\1» должно быть от 1 до 10 знаков"),
      P(R"x(field name "([^"]*)" must be plain Latin letters, digits or _)x",
        "имя поля «\\1» должно состоять из латинских букв, цифр и _"),
      P(R"x(field name "([^"]*)" appears twice)x", "имя поля «\\1» повторяется"),
      P(R"(field (\S+): character width (\d+) is out of range 1..65535)", "поле \\1: ширина \\2 вне пределов 1..65535"),
      P(R"(field (\S+): numeric width (\d+) is out of range 1..20)", "поле \\1: ширина \\2 вне пределов 1..20"),
      P(R"(field (\S+): (\d+) decimals do not fit a width of (\d+))",
        "поле \\1: \\2 знаков после запятой не помещаются в ширину \\3"),
      P(R"(field (\S+): a date field has width 8, not (\d+))", "поле \\1: ширина поля даты 8, а не \\2"),
      P(R"(field (\S+): a logical field has width 1, not (\d+))", "поле \\1: ширина логического поля 1, а не \\2"),
      P(R"(field (\S+) has a malformed name)", "у поля \\1 испорченное имя"),
      P(R"(field (\S+) has no name)", "у поля \\1 нет имени"),
      P(R"(field (\S+) does not exist)", "поля \\1 нет"),
      P(R"(field (\S+) already exists)", "поле \\1 уже есть"),
      P(R"(field (\S+) is not a memo)", "поле \\1 не примечание (memo)"),
      P(R"(records (\d+) to (\d+) do not exist \(the table has (\d+)\))",
        "записей с \\1 по \\2 нет (в таблице \\3)"),
      P(R"(record (\d+) does not exist \(the table has (\d+)\))", "записи \\1 нет (в таблице \\2)"),
      P(R"(record of (\d+) bytes does not fit the table \((\d+)\))",
        "запись из \\1 байт не подходит к таблице (\\2)"),
      P(R"(the table is full)", "таблица заполнена до предела"),
      P(R"(too many fields \((\d+)\))", "слишком много полей (\\1)"),
      P(R"(a table needs at least one field)", "в таблице должно быть хотя бы одно поле"),
      P(R"(the last field of a table cannot be dropped)", "последнее поле таблицы удалить нельзя"),
      P(R"(memo file is too short \((\d+) bytes\))", "файл примечаний слишком короток (\\1 байт)"),
      P(R"(memo block number (\d+) is out of range)", "номер блока примечания \\1 вне файла"),
      P(R"(memo block (\d+) lies beyond the end of the file)", "блок примечания \\1 за концом файла"),
      P(R"(memo block (\d+) has a bad length (\d+))", "у блока примечания \\1 неверная длина \\2"),
      // Indexes.
      P(R"((\d+) keys for (\d+) records)", "\\1 ключей на \\2 записей"),
      P(R"(the keys do not match the records at record (\d+))", "ключи расходятся с записями на записи \\1"),
      P(R"(the key of record (\d+) is missing)", "нет ключа записи \\1"),
      P(R"(the key of record (\d+) is not the record's)", "ключ записи \\1 не соответствует записи"),
      P(R"(record (\d+) is under a key no record has)", "запись \\1 стоит под ключом, которого нет ни у одной записи"),
      P(R"(\(the table was written without its index\))", "(таблицу меняли без ее индекса)"),
      P(R"(an update of the index was cut short)", "обновление индекса было прервано"),
      P(R"(the index has no tags)", "в индексе нет тегов"),
      P(R"(an index needs at least one tag)", "в индексе должен быть хотя бы один тег"),
      P(R"(an index holds at most (\d+) tags)", "в индексе может быть не больше \\1 тегов"),
      P(R"(no tag (\S+))", "нет тега \\1"),
      P(R"(page at offset (\S+) lies outside the file)", "страница по смещению \\1 за концом файла"),
      P(R"(page at offset (\S+) is reached twice)", "на страницу по смещению \\1 ведут две ссылки"),
      P(R"(page at offset (\S+) claims (\S+) keys, at most (\S+) fit)",
        "на странице по смещению \\1 указано \\2 ключей, а помещается не больше \\3"),
      P(R"(page at offset (\S+) holds record number 0)", "на странице по смещению \\1 ссылка на запись 0"),
      P(R"(page at offset (\S+): entry (\S+) lies outside the page)",
        "страница по смещению \\1: элемент \\2 выходит за страницу"),
      P(R"(page (\S+) lies outside the file)", "страница \\1 за концом файла"),
      P(R"(page (\S+) is reached twice)", "на страницу \\1 ведут две ссылки"),
      P(R"(page (\S+) claims (\S+) keys, at most (\S+) fit)",
        "на странице \\1 указано \\2 ключей, а помещается не больше \\3"),
      P(R"(page (\S+) holds record number 0)", "на странице \\1 ссылка на запись 0"),
      P(R"(index tree is deeper than (\S+) levels)", "дерево индекса глубже \\1 уровней"),
      P(R"(header page (\S+) lies outside the file)", "страница заголовка \\1 за концом файла"),
      P(R"(header claims (\S+) tags, at most (\S+) fit)",
        "в заголовке указано \\1 тегов, а помещается не больше \\2"),
      P(R"(file is too short for a Clipper index \((\S+) bytes\))",
        "файл слишком короток для индекса Clipper (\\1 байт)"),
      P(R"(file is too short for a dBASE IV index \((\S+) bytes\))",
        "файл слишком короток для индекса dBASE IV (\\1 байт)"),
      P(R"(not a Clipper index \(signature (\S+)\))", "это не индекс Clipper (подпись \\1)"),
      P(R"(not a dBASE IV index: tag slots of (\S+) bytes)", "это не индекс dBASE IV (ячейки тегов по \\1 байт)"),
      P(R"(bad key length (\S+) \(entries of (\S+) bytes\))",
        "неверная длина ключа \\1 (элементы по \\2 байт)"),
      P(R"(bad key length (\S+))", "неверная длина ключа \\1"),
      P(R"(unknown key type (\S+))", "неизвестный тип ключа \\1"),
      P(R"(entries of (\S+) bytes, (\S+) a block do not fit)",
        "элементы по \\1 байт по \\2 в блоке не помещаются"),
      P(R"(tag (\S+) is descending)", "тег \\1 убывающий"),
      P(R"(tag (\S+) has no key expression)", "у тега \\1 нет ключевого выражения"),
      P(R"(tag (\S+) has no name)", "у тега \\1 нет имени"),
      P(R"(tag (\S+) appears twice)", "тег \\1 повторяется"),
      P(R"x(key "([^"]*)" is (\S+) bytes in the table, (\S+) in the index)x",
        "ключ «\\1»: в таблице \\2 байт, в индексе \\3"),
      P(R"(the table must be opened exclusively to build its index)",
        "для построения индекса таблица должна быть открыта монопольно"),
      P(R"(unknown field type (\S+))", "неизвестный тип поля \\1"),
      P(R"(memo field of width (\S+))", "поле примечания шириной \\1 вместо 10"),
      P(R"(\btag (\S+): )", "тег \\1: "),
      P(R"(;? ?rebuild the index)",
        "; перестройте индексы командой «Переиндексирование базы данных»"),
      // The dataset layer.
      P(R"(Cannot perform this operation on a closed dataset)", "Набор данных закрыт; действие невозможно"),
      P(R"(Cannot perform this operation on an empty dataset)", "Набор данных пуст; действие невозможно"),
      P(R"(change the columns)", "изменить состав полей"),
      P(R"(add field '([^']*)')", "добавить поле «\\1»"),
      P(R"(Cannot (.+) on an open dataset)", "Действие «\\1» невозможно, пока набор данных открыт"),
      P(R"(Dataset not in edit or insert mode)", "Набор данных не в режиме правки или добавления"),
      P(R"(Field '([^']*)' already exists)", "Поле «\\1» уже есть"),
      P(R"(Field '([^']*)' not found)", "Поле «\\1» не найдено"),
      P(R"(Field '([^']*)' cannot be modified)", "Поле «\\1» нельзя изменить"),
      P(R"(Field '([^']*)' is not a date)", "Поле «\\1» не является датой"),
      P(R"(Field '([^']*)' must have a value)", "Поле «\\1» должно быть заполнено"),
      P(R"(Index expression '([^']*)' of tag '([^']*)' is not supported)",
        "Выражение «\\1» тега «\\2» не поддерживается"),
      P(R"(Index '([^']*)' not found)", "Индекс «\\1» не найден"),
      P(R"(Missing TableName property)", "Не задано имя таблицы"),
      P(R"(No current record)", "Нет текущей записи"),
      P(R"(No index currently active)", "Не выбран индекс"),
      P(R"(Parameter '([^']*)' not found)", "Параметр «\\1» не найден"),
      P(R"(Record not found)", "Запись не найдена"),
      P(R"(Table does not exist)", "Таблица не существует"),
      P(R"(the value (\S+) does not fit the field (\S+) \(N (\d+)\.(\d+)\))",
        "значение \\1 не помещается в поле \\2 (N \\3.\\4)"),
      P(R"('([^']*)' is not a valid boolean value)", "«\\1» не является логическим значением"),
      P(R"('([^']*)' is not a valid date)", "«\\1» не является правильной датой"),
      P(R"('([^']*)' is not a valid floating point value)", "«\\1» не является правильным числом"),
      P(R"('([^']*)' is not a valid integer value)", "«\\1» не является правильным целым числом"),
      P(R"(BatchMove: Source and Destination must be set)", "Перенос данных: не заданы источник и приемник"),
      P(R"(BatchMove: row (\d+): )", "Перенос данных, строка \\1: "),
      P(R"(Filter expression )", "Выражение фильтра "),
      P(R"(Operation aborted)", "Операция прервана"),
      // SQL (SQLite's words; the statement itself is taken out before).
      P(R"(no such column: (\S+))", "нет поля \\1"),
      P(R"(no such table: (\S+))", "нет таблицы \\1"),
      P(R"(no such table)", "нет такой таблицы"),
      P(R"(no such function: (\S+))", "нет функции \\1"),
      P(R"(ambiguous column name: (\S+))", "имя поля \\1 неоднозначно"),
      P(R"x(near "([^"]*)": syntax error)x", "ошибка в тексте запроса у «\\1»"),
      P(R"(incomplete input)", "текст запроса оборван"),
      P(R"(syntax error)", "ошибка в тексте запроса"),
      P(R"(database is locked)", "таблица занята другим пользователем"),
      P(R"(database table is locked)", "таблица занята другим пользователем"),
      P(R"(attempt to write a readonly database)", "запись невозможна: только чтение"),
      P(R"(disk I/O error)", "ошибка чтения или записи диска"),
      P(R"(database or disk is full)", "на диске нет места"),
      P(R"(datatype mismatch)", "несовпадение типов данных"),
      P(R"(type mismatch: (\S+) is not a date)", "несовпадение типов: \\1 не дата"),
      P(R"(type mismatch: (\S+) is not a number)", "несовпадение типов: \\1 не число"),
      P(R"(invalid date (\S+))", "неверная дата \\1"),
      P(R"(no parameter :(\S+))", "нет параметра :\\1"),
      P(R"(the table has no index (\S+))", "у таблицы нет индекса \\1"),
      P(R"(the table already exists)", "таблица уже есть"),
      P(R"(interrupted)", "прервано"),
      // The expertise database: Firebird and the Qt SQL driver.
      P(R"(The Firebird driver of Qt SQL \(QIBASE\) is not installed)",
        "не установлен драйвер Firebird для Qt SQL (QIBASE); установите пакет libqt6sql6-ibase"),
      P(R"(No expertise database is named)", "не указана база экспертизы (строка «stac_base» файла Init.dbf)"),
      P(R"(the database file does not exist)", "файл базы данных не существует"),
      P(R"(cannot connect)", "нет соединения с базой данных"),
      P(R"x(Unable to complete network request to host "([^"]*)"\.?)x",
        "не удалось связаться с сервером «\\1»"),
      P(R"(Failed to establish a connection\.?)", "соединение не установлено"),
      P(R"(Connection refused)", "сервер отказал в соединении"),
      P(R"(Error while trying to open file)", "ошибка при открытии файла"),
      P(R"x(I/O error during "([^"]*)" operation for file "([^"]*)")x",
        "ошибка ввода-вывода (операция «\\1») для файла «\\2»"),
      P(R"(Your user name and password are not defined\. Ask your database administrator to set up a Firebird login\.?)",
        "имя пользователя или пароль базы Firebird не подходят; проверьте раздел [ExpertBase] файла harvel.ini"),
      P(R"(file (\S+) is not a valid database)", "файл \\1 не является базой Firebird"),
      P(R"(unsupported on-disk structure for file (\S+); found [^\n]*)",
        "файл \\1 записан другой версией Firebird"),
      P(R"(connection (?:lost|shutdown)[^\n]*)", "соединение с базой данных потеряно"),
      P(R"(Error reading data from the connection\.?)", "соединение с базой данных потеряно"),
      P(R"(Error writing data to the connection\.?)", "соединение с базой данных потеряно"),
      P(R"(lock conflict on no wait transaction)", "запись занята другим пользователем"),
      P(R"(lock time-out on wait transaction)", "запись занята другим пользователем"),
      P(R"(deadlock)", "запись занята другим пользователем"),
      P(R"(update conflicts with concurrent update)", "запись изменена другим пользователем"),
      P(R"(Dynamic SQL Error)", "ошибка в запросе к базе"),
      P(R"(SQL error code = -?\d+)", ""),
      P(R"(Table unknown)", "нет таблицы"),
      P(R"(Column unknown)", "нет поля"),
      P(R"(Could not open database)", "база данных не открывается"),
      P(R"(Unable to open database)", "база данных не открывается"),
      P(R"(Unable to execute query)", "запрос не выполнен"),
      P(R"(Could not prepare statement)", "запрос не подготовлен"),
      P(R"(Unable to create BLOB)", "ошибка записи в базу"),
      P(R"(Could not (?:start|commit|rollback|roll back) transaction)", "ошибка транзакции"),
      P(R"(Unable to (?:commit|rollback|roll back) transaction)", "ошибка транзакции"),
      P(R"(Could not get query info)", "ошибка запроса"),
      P(R"(Could not fetch next item)", "ошибка чтения из базы"),
      P(R"(Could not allocate statement)", "ошибка запроса"),
  };
  // A reference to the static table, valid for as long as the program runs, so callers loop over
  // it without building it again.
  return list;
}


// The system's texts of errno values (strerror in this process's language),
// with their Russian wording; an errno not listed reads as its number.
const std::vector<std::pair<QString, QString>>& systemPhrases() {
  // Built once, by a lambda run on the first call. The Russian list goes in first, then every
  // number from 1 to 139 with the numbered wording. An entry whose strerror text is already
  // present keeps the wording added earlier, so a listed errno keeps its Russian and only unlisted
  // ones read "системная ошибка N". Because the table is kept, its texts come from the locale in
  // force at the first call.
  static const std::vector<std::pair<QString, QString>> list = [] {
    // Where two errno values give the same strerror text, the one listed first here supplies the
    // wording, because add drops later duplicates.
    const std::pair<int, const char*> russian[] = {
        {EPERM, "операция не разрешена"},
        {ENOENT, "нет такого файла или каталога"},
        {EINTR, "операция прервана"},
        {EIO, "ошибка ввода-вывода"},
        {ENXIO, "нет такого устройства"},
        {EBADF, "неверный дескриптор файла"},
        {EAGAIN, "ресурс временно занят"},
        {ENOMEM, "не хватает памяти"},
        {EACCES, "доступ запрещен (нет прав)"},
        {EBUSY, "устройство или файл заняты"},
        {EEXIST, "файл уже существует"},
        {EXDEV, "перенос между разными дисками невозможен"},
        {ENODEV, "нет такого устройства"},
        {ENOTDIR, "это не каталог"},
        {EISDIR, "это каталог"},
        {EINVAL, "недопустимый аргумент"},
        {ENFILE, "открыто слишком много файлов"},
        {EMFILE, "открыто слишком много файлов"},
        {ETXTBSY, "файл занят"},
        {EFBIG, "файл слишком велик"},
        {ENOSPC, "на диске нет места"},
        {ESPIPE, "недопустимое позиционирование"},
        {EROFS, "диск доступен только для чтения"},
        {EMLINK, "слишком много ссылок"},
        {EPIPE, "канал закрыт"},
        {EDEADLK, "взаимная блокировка"},
        {ENAMETOOLONG, "слишком длинное имя файла"},
        {ENOLCK, "нет свободных блокировок"},
        {ENOSYS, "функция не поддерживается"},
        {ENOTEMPTY, "каталог не пуст"},
        {ELOOP, "слишком много символических ссылок"},
        {EOVERFLOW, "значение слишком велико"},
        {ENOTSUP, "операция не поддерживается"},
        {ECONNRESET, "соединение разорвано"},
        {ETIMEDOUT, "время ожидания истекло"},
        {ECONNREFUSED, "в соединении отказано"},
        {EHOSTUNREACH, "сервер недоступен"},
        {ENETUNREACH, "сеть недоступна"},
        {ENETDOWN, "сеть не работает"},
        {ESTALE, "сетевой файл устарел"},
        {EDQUOT, "превышена дисковая квота"},
        {ECANCELED, "операция отменена"},
    };
    std::vector<std::pair<QString, QString>> out;
    std::set<QString> seen;
    auto add = [&](int e, const QString& ru) {
      const QString text = QString::fromLocal8Bit(std::strerror(e));
      // An errno with no text adds nothing, and a text already present keeps its first wording.
      if (text.isEmpty() || seen.count(text)) return;
      seen.insert(text);
      out.emplace_back(text, ru);
    };
    for (const auto& [e, ru] : russian) add(e, QString::fromUtf8(ru));
    // Numbers of 140 and above get no entry, so their system text goes on unchanged to the phrase
    // table and the English check.
    for (int e = 1; e < 140; ++e) add(e, QStringLiteral("системная ошибка %1").arg(e));
    // Longer texts first: one may contain another.
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
    return out;
  }();
  return list;
}

// The marker that withoutStatements looks for, in any letter case. The statement begins right
// after it.
const QString kStatementMark = QStringLiteral("in the statement:");

// A line that is an SQL statement, or the continuation of one.
bool statementLine(const QString& line, bool afterStatement) {
  // A statement starts on a line whose first word, after leading spaces, is one of these keywords
  // in any case. The \b after the group keeps longer words out: "selected rows" does not match,
  // while "SELECT kod FROM cards" does.
  static const QRegularExpression start(
      QStringLiteral(R"(^\s*(select|update|insert\s+into|delete\s+from|create\s+(unique\s+)?(table|index)|alter\s+table|)"
                     R"(drop\s+(table|index)|execute\s+procedure)\b)"),
      QRegularExpression::CaseInsensitiveOption);
  // Continuation words count only on the line right after a statement line. A message line that
  // happens to start with "and" or "set" is kept when no statement comes before it.
  static const QRegularExpression more(
      QStringLiteral(R"(^\s*(from|where|set|and|or|order\s+by|group\s+by|having|values|join|left|inner|union|into)\b)"),
      QRegularExpression::CaseInsensitiveOption);
  return start.match(line).hasMatch() || (afterStatement && more.match(line).hasMatch());
}

// The message without the SQL statements it carries; the first table the
// statement reads names the table of a missing column.
QString withoutStatements(const QString& message) {
  // text is the message as it is cut down. statement gathers every statement line found, for the
  // log and for naming a table.
  QString text = message;
  QString statement;
  // Only the first marker is handled here. Statement lines elsewhere are caught by the line check
  // below.
  const qsizetype mark = text.indexOf(kStatementMark, 0, Qt::CaseInsensitive);
  if (mark >= 0) {
    // The statement runs to an empty line or to a line that starts a Russian
    // sentence, which a caller may have added after it.
    QStringList after = text.mid(mark + kStatementMark.size()).split(QLatin1Char('\n'));
    qsizetype k = 1;
    // The emptiness check comes first, so at(0) is read only on a line that has text. Example: for
    // "no such column: a\nin the statement:\nSELECT a\nFROM t\n\nПроверьте имя", after holds "",
    // "SELECT a", "FROM t", "", "Проверьте имя". k stops at 3, the empty line, so the statement is
    // the first three elements.
    while (k < after.size() && !after[k].trimmed().isEmpty() &&
           !(after[k].at(0).isUpper() && after[k].at(0).script() == QChar::Script_Cyrillic))
      ++k;
    statement = after.mid(0, k).join(QLatin1Char('\n'));
    // Backs over the newlines and spaces just before the marker, so in the example the kept text
    // ends at "no such column: a" with nothing trailing.
    qsizetype cut = mark;
    while (cut > 0 && (text[cut - 1] == QLatin1Char('\n') || text[cut - 1] == QLatin1Char(' '))) --cut;
    const QString rest = after.mid(k).join(QLatin1Char('\n'));
    // The rest goes back on a new line. In the example the text becomes "no such column: a", then
    // an empty line, then "Проверьте имя".
    text = text.left(cut) + (rest.isEmpty() ? QString() : QLatin1Char('\n') + rest);
  }
  QStringList kept;
  // after tells whether the previous line was a statement line. So "SELECT a", then "FROM t", then
  // "WHERE b = 1" are all taken out, while a lone line starting with "where" stays.
  bool after = false;
  for (const QString& line : text.split(QLatin1Char('\n'))) {
    if (statementLine(line, after)) {
      statement += QLatin1Char('\n') + line;
      after = true;
      continue;
    }
    after = false;
    kept << line;
  }
  text = kept.join(QLatin1Char('\n'));
  if (!statement.isEmpty()) {
    // Written out through qInfo, so what is cut from the user's text is not lost.
    qInfo().noquote() << "SQL statement of a message:" << statement.trimmed();
    // Captures the name after the first from, update or into. It skips an optional opening double
    // quote and stops at a space, quote, comma, semicolon or bracket: in 'select kod from "cards"
    // where' it is cards. Only the first such word in the statement is used.
    static const QRegularExpression from(QStringLiteral(R"(\b(?:from|update|into)\s+"?([^\s",;()]+))"),
                                         QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression column(QStringLiteral(R"(no such column: (\S+))"));
    const QRegularExpressionMatch table = from.match(statement);
    if (table.hasMatch())
      text.replace(column, QStringLiteral("в таблице %1 нет поля \\1").arg(table.captured(1)));
  }
  return text;
}

// An exact, case-sensitive lookup: "Firebird" is a name and never counts as English, while
// "firebird" in lower case does.
bool nameWord(const QString& w) {
  // Names of the system and its platform that a Russian text uses as they are.
  static const std::set<QString> names = {
      QStringLiteral("dBASE"),   QStringLiteral("Excel"),   QStringLiteral("Firebird"), QStringLiteral("Clipper"),
      QStringLiteral("memo"),    QStringLiteral("Windows"), QStringLiteral("Linux"),    QStringLiteral("Harvel"),
      QStringLiteral("Tablorn"), QStringLiteral("Qt"),      QStringLiteral("libqt"),    QStringLiteral("ibase"),
      QStringLiteral("Halcyon"), QStringLiteral("WinHelp"), QStringLiteral("Sprav"),    QStringLiteral("Polis")};
  return names.count(w) > 0;
}

}  // namespace

// Returns the line's text from the first word of the first run of two English words in a row up to
// that line's end, or an empty string. A token counts as an English word when it is only Latin
// letters with at most one trailing dot or colon, has at least two letters with two of them lower
// case, and is not a listed name. The result comes from the copy with quotes masked, so it may
// differ from the input there.
QString EnglishSentence(const QString& text) {
  // Quoted texts, file names and paths are what a message names, not its words.
  static const QRegularExpression quoted(QStringLiteral(R"(«[^»]*»|"[^"\n]*"|'[^'\n]*')"));
  // Tokens split at spaces, commas, semicolons, brackets, ! and ?, so "header;" and "(width" give
  // header and width.
  static const QRegularExpression token(QStringLiteral(R"([^\s,;()\[\]!?]+)"));
  static const QRegularExpression word(QStringLiteral(R"(^[A-Za-z]+[.:]?$)"));
  QString plain = text;
  // Each quoted span becomes a bare «» token, which is not a word and so ends a run. In 'поле
  // "Unit price" пусто' the quoted English never counts.
  plain.replace(quoted, QStringLiteral(" \u00ab\u00bb "));
  int count = 0;
  qsizetype first = -1;
  QString firstWord;
  for (auto it = token.globalMatch(plain); it.hasNext();) {
    const QRegularExpressionMatch m = it.next();
    QString w = m.captured(0);
    if (!word.match(w).hasMatch()) {
      count = 0;  // a number, a name with dots or digits, a Russian word: the run ends
      first = -1;
      continue;
    }
    while (w.endsWith(QLatin1Char('.')) || w.endsWith(QLatin1Char(':'))) w.chop(1);
    int lower = 0;
    // lower counts lower-case letters. "SQL" has none and "Ok" has one, so neither is English,
    // while "Cannot" with five is.
    for (QChar c : w) lower += c.isLower();
    const bool english = w.size() >= 2 && lower >= 2 && !nameWord(w);
    if (!english) {
      count = 0;
      first = -1;
      continue;
    }
    // first keeps where the run began in the masked text. A token that is not English resets it.
    if (first < 0) {
      first = m.capturedStart();
      firstWord = w;
    }
    // Example: in "ошибка: cannot open index", "ошибка:" fails the word test, "cannot" starts a
    // run, "open" makes it two, and the result is "cannot open index".
    ++count;
    // Two words of the language in a row: one alone may be a key or a
    // name that a Russian text quotes bare ("строка recno").
    if (count >= 2) return plain.mid(first).section(QLatin1Char('\n'), 0, 0);
  }
  return {};
}

// The order of the passes matters. Statements go first, so their keywords are neither translated
// nor taken as English, and the English check comes last, so it catches only what no table
// rewrote.
QString UserText(const QString& message) {
  QString text = withoutStatements(message);
  // The system's texts first: a short engine phrase may lie inside one.
  for (const auto& [english, russian] : systemPhrases()) text.replace(english, russian, Qt::CaseInsensitive);
  for (const Phrase& p : phrases()) text.replace(p.pattern, p.russian);
  // What no phrase knows: from where its sentence starts to where it ends
  // (the next "; " or the line's end), one Russian sentence; the English
  // text goes to the log. A Russian instruction after it stays.
  static const QString unforeseen = QString::fromUtf8("непредвиденная ошибка (подробности в журнале программы)");
  // Each line is handled on its own, so a sentence never runs past its line's end.
  QStringList lines = text.split(QLatin1Char('\n'));
  bool replaced = false;
  for (QString& line : lines) {
    const QString original = line;
    // Each pass replaces one sentence and then looks again, since a line may hold several
    // sentences separated by "; ". The guard stops a line after 16 passes even if English is still
    // found.
    for (int guard = 0; guard < 16; ++guard) {
      const QString left = EnglishSentence(line);
      if (left.isEmpty()) break;
      const QString firstWord = left.section(QLatin1Char(' '), 0, 0);
      // The run's first word is looked up again in the line itself, because EnglishSentence
      // returned text from the masked copy. indexOf takes the first occurrence, and when the word
      // is not found, the max with 0 starts the sentence at the line's start.
      const qsizetype at = std::max<qsizetype>(0, line.indexOf(firstWord));
      qsizetype start = 0;
      // The sentence starts just after the nearest ": ", "; " or "(" that ends before the word, or
      // else at the line's start. Example: "Ошибка чтения: cannot parse header; перестройте
      // индексы" starts after ": " and ends at "; ". It becomes "Ошибка чтения: непредвиденная
      // ошибка (подробности в журнале программы); перестройте индексы".
      for (const QString& sep : {QStringLiteral(": "), QStringLiteral("; "), QStringLiteral("(")}) {
        const qsizetype s = line.lastIndexOf(sep, at);
        if (s >= 0 && s + sep.size() <= at) start = std::max(start, s + sep.size());
      }
      // The search starts at the word, so a "; " earlier in the line cannot end the sentence.
      qsizetype end = line.indexOf(QStringLiteral("; "), at);
      if (end < 0) end = line.size();
      line = line.left(start) + unforeseen + line.mid(end);
      replaced = true;
    }
    // One warning per changed line, however many sentences it lost, carrying the whole line as it
    // was before this loop.
    if (line != original) qWarning().noquote() << "Message without its Russian wording:" << original;
  }
  // Without a replacement the lines still equal text, so joining them is skipped.
  if (replaced) text = lines.join(QLatin1Char('\n'));
  return text;
}

}  // namespace ui
