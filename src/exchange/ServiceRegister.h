// TServiceRegister: the register of services paid outside OMS, without its
// windows.
//
// The register lists the round-the-clock cards of one payment kind treated
// in a period, one sheet row per card, with totals and signature lines:
//   - Select() opens the cards on a query of the register's own, with the
//     card list's calculated columns (bed-days), the dates and the payment
//     code bound as parameters. The main window's card list, its type of
//     stay and the card table's range are not touched, so an open card
//     editor or census keeps its edits.
//   - RowOf() is the sheet row of the current card, column by column.
//   - MakeTemplate() draws the register's fixed cells on an empty sheet (the
//     template: header texts, merged header cells, widths, fonts, landscape
//     A4 fitted to the width, footer "Страница &P").
//   - Fill() writes the header values, one row per selected card from row 11
//     and the totals and signatures below them, after clearing everything
//     from row 11 down, so a second run leaves nothing of the first.
//
// Failures: an error of the query raises ds::EDatabaseError with its
// message; a cancelled Fill raises ds::EAbort (the sheet is then
// half-filled: fill a sheet of your own and show it only when Fill ended).
#pragma once

#include <QDate>
#include <QString>
#include <QStringList>
#include <array>

#include "platform/dataset/query.h"
#include "platform/sheet/value.h"

class TData;
namespace sheet {
class Sheet;
}
namespace ui {
class LongJob;
}

class TServiceRegister {
 public:
  static constexpr int kFirstRow = 11;  // the first card row of the sheet
  static constexpr int kColumns = 19;
  using Row = std::array<sheet::Value, kColumns>;  // column 1 at index 0

  // The payment kinds in the order of the dialog: "Бюджет", "Платные
  // услуги", "ДМС", "Другое"; the kind at index i selects OPLAT = i + 2.
  static QStringList PaymentKinds();
  static int PaymentCode(int kindIndex) { return kindIndex + 2; }

  explicit TServiceRegister(TData& data);
  TServiceRegister(const TServiceRegister&) = delete;
  TServiceRegister& operator=(const TServiceRegister&) = delete;

  // Opens the cards of the register: round-the-clock stays (TIP_STAC 1) with
  // OPLAT = paymentCode, discharged from start to end with a result other
  // than death (RES_LECEN 6), or dead with the date of death DZ from start
  // to end; ordered by territory, payment, surname, name, patronymic, MES
  // code and birth date. Returns the number of cards.
  int Select(const QDate& start, const QDate& end, int paymentCode);
  ds::Query& Cards() { return cards_; }
  void Close() { cards_.Close(); }

  // The row of the card the selection stands on, position its number in the
  // selection (1, 2 ...). Columns 1, 6, 7 and 8 are numbers, the others texts
  // (empty where the rule leaves the cell empty).
  Row RowOf(int position);

  // The fixed cells, merges, sizes, fonts and print settings of the register.
  static void MakeTemplate(sheet::Sheet& sheet);

  // Writes the register of the open selection into a sheet made by
  // MakeTemplate (see the header comment). job, when given, gets the gauge
  // (per cent of the cards written) and may cancel. today is the date the
  // register is made on. Returns the row after the last card.
  int Fill(sheet::Sheet& sheet, const QDate& start, const QDate& end, int kindIndex, const QDate& today,
           ui::LongJob* job = nullptr);

  // The kinds of care of an accompanying disease (bits: 1 diagnosis,
  // 2 consultation, 4 treatment): "ле." "ко." "ди." joined in this order.
  static QString CareKinds(int flags);
  // The result of treatment in words; empty for a value outside 1..6.
  static QString ResultText(int result);

 private:
  TData& data_;
  ds::Query cards_{"Reestr"};
};
