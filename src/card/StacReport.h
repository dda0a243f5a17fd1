// The values of the printed statistical card ("СТАТИСТИЧЕСКАЯ КАРТА
// ВЫБЫВШЕГО ИЗ СТАЦИОНАРА") of the current card: what TStac::PrepareReport
// hands to the report TStatKarta (reports/Stat_Print.h), which only draws
// them.
//
// StatCardValuesOf reads the current record of Data.Stacion and of
// Data.Death, the operations of the card in operat.dbf (through Query_Rep,
// so the card editor's operations grid does not move) with the name of each
// one's own service (qUslug), and the handbooks behind the card editor's
// pickers (territories, hospitals, departments, bed profiles of nastr.dbf,
// sick-leave reasons). It reads no widget: the texts of the radio groups
// are the lists below, the same the editor's pages show. Every value is
// made anew at each call; a value whose code has no text (a code outside its
// list, a handbook without the row) is empty; without operusl.dbf the
// operation rows come without names.
//
// The caller posts and flushes the operations first (TStac::bPrintClick), as
// the query reads them from the file. Errors of the data layer are raised.
#pragma once

#include <QDate>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <vector>

#include "reports/StatKartaValues.h"

class TData;

// The item captions of the card editor's radio groups, item n at n - 1:
// "Доставлен от начала заболевания" (DISE_TIME), "Результат лечения"
// (RES_LECEN) and "Исход лечения" (ISHOD_LECE).
const QStringList& DiseTimeItems();
const QStringList& ResLecenItems();
const QStringList& IshodLeceItems();

// The n-th caption of a list (n from 1); empty for an empty or outside n.
QString ItemCaption(const QStringList& items, const QVariant& n);

// The date and time column of an operation row: "dd.mm.yyyy г. hh:mm  ч."
// with a time, "dd.mm.yyyy г." with a date after 01.01.1900 only, else
// empty. A time counts when its text sorts after the empty mask "  :  ".
QString StatKartaOperationWhen(const QDate& date, const QString& time);

// The values of the current card of data (see the header comment).
TStatKartaValues StatCardValuesOf(TData& data);
