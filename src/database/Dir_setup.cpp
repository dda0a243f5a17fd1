#include "database/Dir_setup.h"

#include "database/DataModulOpen.h"
#include "platform/dbf/paths.h"

#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

TSetup::TSetup(DataModuleTables* data, QWidget* parent) : QWidget(parent), data_(data) {
  setObjectName(QStringLiteral("Setup"));
  setWindowTitle(QStringLiteral("Настройка"));
  setAttribute(Qt::WA_DeleteOnClose);

  Label2 = new QLabel(QStringLiteral("Укажите месторасположение нижеприведенных файлов."), this);
  Label2->setObjectName(QStringLiteral("Label2"));
  sohoDBGrid1 = new QTableWidget(0, 2, this);
  sohoDBGrid1->setObjectName(QStringLiteral("sohoDBGrid1"));
  sohoDBGrid1->setHorizontalHeaderLabels({QStringLiteral("Имя файла"), QStringLiteral("Путь")});
  sohoDBGrid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
  sohoDBGrid1->setSelectionBehavior(QAbstractItemView::SelectRows);
  sohoDBGrid1->verticalHeader()->hide();
  sohoDBGrid1->setColumnWidth(0, 140);
  sohoDBGrid1->setColumnWidth(1, 535);
  Button2 = new QPushButton(QStringLiteral("Закрыть"), this);
  Button2->setObjectName(QStringLiteral("Button2"));
  connect(Button2, &QPushButton::clicked, this, &QWidget::close);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(Button2);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(Label2);
  layout->addWidget(sohoDBGrid1);
  layout->addLayout(buttons);
  FormShow();
}

bool TSetup::Present(const QString& path, const QString& id, const QString& dataFolder) {
  const QString name = id.trimmed();
  if (name.isEmpty()) return true;
  bool exists = false;
  dbf::resolvePath(path.trimmed() + name, dataFolder, &exists);
  return exists;
}

void TSetup::FormShow() {
  sohoDBGrid1->setRowCount(0);
  ds::Table* init = data_ ? data_->table(QStringLiteral("Init")) : nullptr;
  if (!init) return;
  try {
    if (!init->Active()) init->Open();
    const QString folder = QDir::currentPath();
    for (init->First(); !init->Eof(); init->Next()) {
      if (init->FieldByName(QStringLiteral("SELECT"))->AsInteger() != 1) continue;
      const QString id = init->FieldByName(QStringLiteral("ID"))->AsString();
      const QString path = init->FieldByName(QStringLiteral("PATH"))->AsString();
      const int row = sohoDBGrid1->rowCount();
      sohoDBGrid1->insertRow(row);
      auto* idItem = new QTableWidgetItem(id);
      if (!Present(path, id, folder)) {
        idItem->setBackground(Qt::red);
        idItem->setForeground(Qt::white);
      }
      sohoDBGrid1->setItem(row, 0, idItem);
      sohoDBGrid1->setItem(row, 1, new QTableWidgetItem(path));
    }
    init->First();
  } catch (const ds::EDatabaseError&) {
    // A settings table that cannot be read shows no rows: this window is
    // where the user sets the folders right.
  }
}
