// TSetup: the folder settings window "Настройка" (object name "Setup").
//
// It lists the handbook rows of Init.dbf (SELECT 1): the file or folder name
// and the folder it is looked for in, a missing one marked red, so the user
// sees which handbook keeps the database from opening. It opens as a child
// window of the main window, from the menu "Сервис" and when the database did
// not open at start, and is freed when it closes.
//
// So far the window shows; changing the folders, the expertise database and
// its connection flag comes with the full settings window.
#pragma once

#include <QWidget>

class QLabel;
class QPushButton;
class QTableWidget;
class DataModuleTables;

class TSetup : public QWidget {
  Q_OBJECT

 public:
  // data may be null (no rows are shown then).
  explicit TSetup(DataModuleTables* data, QWidget* parent = nullptr);

  QLabel* Label2 = nullptr;
  QTableWidget* sohoDBGrid1 = nullptr;
  QPushButton* Button2 = nullptr;  // "Закрыть"

  QSize sizeHint() const override { return {760, 380}; }

  // Re-reads the handbook rows of Init.dbf.
  void FormShow();
  // Whether PATH followed by ID names an existing file or folder (relative
  // names from the data folder).
  static bool Present(const QString& path, const QString& id, const QString& dataFolder);

 private:
  DataModuleTables* data_;
};
