// TFormExtraCriteriaMTL (single instance FormExtraCriteriaMTL, made at
// start): "Дополнительные критерии" of the current treatment stage, held in
// the stage's CRITERIES as tokens joined by ";": "it1"/"it2" the class of
// lung ventilation, "rb2".."rb6" the rehabilitation routing scale,
// "bartel" a Barthel index below 60, and the codes of the drug-therapy
// schemes applied, chosen from "sprav_oms\THERAPY_CODES.DBF".
//
// Loading resets every choice first and matches tokens whole: any other
// token is a scheme code. "Применить" writes the text into the stage's
// buffer (the stage is posted or cancelled with its editor) and refuses a
// text longer than the field's 100 characters. The scheme search binds the
// typed fragments as values, and the schemes offered are those valid on the
// card's discharge date by the dated rule of the handbooks (an empty end
// date leaves a scheme open); the condition is rebuilt at every opening.
#pragma once

#include <QDate>
#include <QDialog>
#include <QStringList>

#include <memory>

#include "platform/dataset/datasource.h"
#include "platform/dataset/query.h"

class QButtonGroup;
class QCheckBox;
class QGroupBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QWidget;
class TData;
namespace ui {
class DBGrid;
}
namespace Ui {
class FormExtraCriteriaMTL;
}

struct ExtraCriteria {
  int lungs = 0;   // index of "Искусственная вентилляция легких" (0..2)
  int reabil = 0;  // index of "Шкала реабилитационной маршрутизации" (0..5)
  bool bartel = false;
  QStringList schemes;
  bool operator==(const ExtraCriteria& o) const {
    return lungs == o.lungs && reabil == o.reabil && bartel == o.bartel && schemes == o.schemes;
  }
};
ExtraCriteria ParseCriteria(const QString& text);
QString CriteriaText(const ExtraCriteria& c);
inline constexpr int kCriteriaMaxLength = 100;

// The scheme search: valid on day (none: every dated row), the name holding
// every drug fragment and the code holding the code fragment, in any letter
// case. q is given its statement and bound values (not opened).
struct TherapySearch {
  QDate day;
  QStringList drugs;
  QString code;
};
void PrepareTherapyQuery(ds::Query& q, const QString& spravOmsFolder, const TherapySearch& search);

class TFormExtraCriteriaMTL : public QDialog {
  Q_OBJECT

 public:
  explicit TFormExtraCriteriaMTL(TData& data, QWidget* parent = nullptr);
  ~TFormExtraCriteriaMTL() override;

  ds::Query queryGetTherapies{QStringLiteral("queryGetTherapies")};
  ds::DataSource dsTherapies{&queryGetTherapies};

  QGroupBox *rgLungs = nullptr, *rgReabil = nullptr;
  QCheckBox* cbBartell = nullptr;
  QListWidget* lbTherapyInCase = nullptr;
  QPushButton *Button1 = nullptr, *Button2 = nullptr, *Button3 = nullptr, *Button4 = nullptr;
  QWidget* Panel1 = nullptr;
  QLineEdit *editFilter[5] = {}, *editFilterID = nullptr;
  QPushButton *btnSearch = nullptr, *btnDefaultFilter = nullptr, *btnApplyFilter = nullptr;
  ui::DBGrid* dbGridTherapies = nullptr;

  int LungsIndex() const;
  int ReabilIndex() const;
  void SetLungsIndex(int i);
  void SetReabilIndex(int i);
  ExtraCriteria Shown() const;

  // From the editor's button: the scheme handbook read for the current
  // card's discharge date (a failure is reported, the dialog opens anyway),
  // then the dialog modally.
  void OpenFromEditor();
  // Reads the handbook for the current card; false (and the message) when
  // it cannot be opened.
  bool OpenTherapies();
  void LoadCriteria();
  void Button3Click();  // "Применить"
  void Button2Click();  // "Удалить"
  void Button1Click();  // "Добавить"
  void btnSearchClick();
  void btnDefaultFilterClick();
  void btnApplyFilterClick();
  void editFilterChange(int i);
  void editFilterIDChange();

 protected:
  void showEvent(QShowEvent* e) override;
  void done(int result) override;

 private:
  void collapse(bool collapsed);
  void search();
  std::unique_ptr<Ui::FormExtraCriteriaMTL> ui_;
  QButtonGroup *lungs_ = nullptr, *reabil_ = nullptr;
  TData& data_;
  QDate day_;
};

extern TFormExtraCriteriaMTL* FormExtraCriteriaMTL;
