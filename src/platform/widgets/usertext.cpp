#include "platform/widgets/usertext.h"

#include <QRegularExpression>

#include <vector>

namespace ui {

namespace {

struct Phrase {
  QRegularExpression pattern;
  QString russian;  // \1, \2 ... stand for the pattern's captures
};

Phrase P(const char* pattern, const char* russian) {
  return {QRegularExpression(QString::fromUtf8(pattern)), QString::fromUtf8(russian)};
}

// Longer phrases come before the shorter ones they contain.
const std::vector<Phrase>& phrases() {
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
  };
  return list;
}

}  // namespace

QString UserText(const QString& message) {
  QString text = message;
  for (const Phrase& p : phrases()) text.replace(p.pattern, p.russian);
  return text;
}

}  // namespace ui
