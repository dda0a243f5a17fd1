/*
 * Shows one record per band of a scroll area. A single live panel sits on the band of the current
 * row; every other row is painted as a pixmap of that same panel after its data controls have been
 * filled with that row's values for a moment. DatasetModel supplies the row count and the current
 * row, and its reset, insert, remove, layout and current-row signals all run relayout. relayout
 * sizes the sheet to rows × panel height and moves the panel. The Sheet turns clicks and Up/Down
 * into dataset moves, which come back through the model as currentRowChanged.
 */
#include "dbctrlgrid.h"

#include "dbchoice.h"
#include "dbedit.h"
#include "prompt.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <functional>
#include <vector>

namespace ui {

class DBCtrlGrid::Sheet : public QWidget {
 public:
  explicit Sheet(DBCtrlGrid* grid) : QWidget(grid), grid_(grid) {}

 protected:
  void paintEvent(QPaintEvent* e) override {
    QPainter p(this);
    const int h = grid_->panelHeight();
    if (h <= 0) return;
    const int current = grid_->model_.currentRow();
    const int rows = grid_->model_.rowCount();
    // Only rows meeting the dirty rect are painted: h=40, rect 90..170 gives rows 2..4, capped at
    // the last row.
    const int first = std::max(0, e->rect().top() / h), last = std::min(rows - 1, e->rect().bottom() / h);
    for (int r = first; r <= last; ++r) {
      // The current row is not painted as a picture because the live panel covers it; its
      // separator line is still drawn.
      if (r != current) p.drawPixmap(0, r * h, grid_->rowPicture(r));
      p.setPen(palette().color(QPalette::Mid));
      p.drawLine(0, (r + 1) * h - 1, width(), (r + 1) * h - 1);
    }
  }
  void mousePressEvent(QMouseEvent* e) override {
    const int row = grid_->rowAt(int(e->position().y()));
    ds::DataSource* src = grid_->dataSource();
    ds::Dataset* d = src ? src->DataSet() : nullptr;
    // Clicking below the last row, or on the current row, does nothing; MoveBy is relative, hence
    // the difference of rows.
    if (row < 0 || !d || !d->Active() || row == d->currentRow()) return;
    guard([&] { d->MoveBy(row - d->currentRow()); });
  }
  void resizeEvent(QResizeEvent*) override { grid_->relayout(); }
  void keyPressEvent(QKeyEvent* e) override {
    // Only unmodified Up and Down move the record; every other key goes to QWidget.
    const int step = e->modifiers() == Qt::NoModifier && e->key() == Qt::Key_Up     ? -1
                     : e->modifiers() == Qt::NoModifier && e->key() == Qt::Key_Down ? 1
                                                                                    : 0;
    ds::DataSource* src = grid_->dataSource();
    ds::Dataset* d = src ? src->DataSet() : nullptr;
    if (!step || !d || !d->Active()) return QWidget::keyPressEvent(e);
    e->accept();
    guard([&] { d->MoveBy(step); });
  }

 private:
  DBCtrlGrid* grid_;
};

DBCtrlGrid::DBCtrlGrid(QWidget* parent) : QScrollArea(parent) {
  sheet_ = new Sheet(this);
  setWidget(sheet_);
  // The sheet takes the viewport's width, which the panel and the pictures use; its height comes
  // from the minimum set in relayout.
  setWidgetResizable(true);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto follow = [this] { relayout(); };
  connect(&model_, &QAbstractItemModel::modelReset, this, follow);
  connect(&model_, &QAbstractItemModel::rowsInserted, this, follow);
  connect(&model_, &QAbstractItemModel::rowsRemoved, this, follow);
  connect(&model_, &QAbstractItemModel::layoutChanged, this, follow);
  // A value change only repaints; the bands keep their geometry.
  connect(&model_, &QAbstractItemModel::dataChanged, this, [this] { sheet_->update(); });
  connect(&model_, &DatasetModel::currentRowChanged, this, follow);
  connect(qApp, &QApplication::focusChanged, this, [this](QWidget* old, QWidget* now) {
    // focusChanged is application-wide; moving focus between two widgets inside the grid fires
    // neither callback.
    const bool was = old && isAncestorOf(old), is = now && isAncestorOf(now);
    if (!was && is && OnEnter) guard([this] { OnEnter(*this); });
    if (was && !is && OnExit) guard([this] { OnExit(*this); });
  });
}

DBCtrlGrid::~DBCtrlGrid() = default;

QWidget* DBCtrlGrid::sheet() const { return sheet_; }

void DBCtrlGrid::setDataSource(ds::DataSource* source) {
  model_.setDataSource(source);
  relayout();
}

void DBCtrlGrid::setPanel(QWidget* panel) {
  panel_ = panel;
  if (panel_) {
    panel_->setParent(sheet_);
    panel_->setAutoFillBackground(true);
    panel_->installEventFilter(this);
  }
  relayout();
}

void DBCtrlGrid::showEvent(QShowEvent* e) {
  QScrollArea::showEvent(e);
  // Laid out while its page was hidden, the panel had the height of a
  // layout not yet run: its lower controls were squeezed.
  relayout();
}

bool DBCtrlGrid::eventFilter(QObject* watched, QEvent* e) {
  // A control of the panel changed its size: the panel's height follows,
  // after the panel's own layout has taken the request.
  if (watched == panel_ && e->type() == QEvent::LayoutRequest)
    QMetaObject::invokeMethod(this, [this] { relayout(); }, Qt::QueuedConnection);
  return QScrollArea::eventFilter(watched, e);
}

// Every row has the panel's sizeHint height; with no panel, 0 turns off painting and hit testing.
int DBCtrlGrid::panelHeight() const { return panel_ ? panel_->sizeHint().height() : 0; }

int DBCtrlGrid::rowAt(int y) const {
  const int h = panelHeight();
  if (h <= 0 || y < 0) return -1;
  const int row = y / h;
  // y=130, h=40 gives row 3, or -1 when the model has only 3 rows.
  return row < model_.rowCount() ? row : -1;
}

void DBCtrlGrid::relayout() {
  const int h = panelHeight();
  const int rows = model_.rowCount();
  sheet_->setMinimumHeight(std::max(0, rows * h));
  const int current = model_.currentRow();
  if (panel_) {
    // The panel is hidden when there is no current row or its height is 0.
    panel_->setVisible(current >= 0 && h > 0);
    if (current >= 0) {
      panel_->setGeometry(0, current * h, sheet_->width(), h);
      // Centres the margin on the band's middle, with h/2 above and below, so the whole band
      // scrolls into view.
      ensureVisible(0, current * h + h / 2, 0, h / 2);
    }
  }
  sheet_->update();
}

QPixmap DBCtrlGrid::rowPicture(int row) {
  if (!panel_) return {};
  ds::DataSource* src = dataSource();
  ds::Dataset* d = src ? src->DataSet() : nullptr;
  const QSize size(sheet_->width(), panelHeight());
  if (!d || !d->Active() || size.isEmpty()) return {};
  // The panel is sized to the band so the picture matches the space it is drawn into.
  if (panel_->size() != size) panel_->resize(size);
  // The controls show the row's values for the picture, then their own
  // again; none of these calls reaches the dataset.
  std::vector<std::function<void()>> restore;
  for (DBEdit* e : panel_->findChildren<DBEdit*>()) {
    if (!e->field()) continue;
    const QString old = e->text();
    e->setText(d->rowText(row, e->field(), true));
    restore.push_back([e, old] { e->setText(old); });
  }
  for (DBText* t : panel_->findChildren<DBText*>()) {
    if (!t->field()) continue;
    const QString old = t->text();
    t->setText(d->rowText(row, t->field(), true));
    restore.push_back([t, old] { t->setText(old); });
  }
  for (DBCheckBox* c : panel_->findChildren<DBCheckBox*>()) {
    if (!c->field()) continue;
    const bool old = c->isChecked();
    c->setChecked(d->rowValue(row, c->field()).toString().trimmed() == c->ValueChecked);
    restore.push_back([c, old] { c->setChecked(old); });
  }
  for (DBComboBox* c : panel_->findChildren<DBComboBox*>()) {
    if (!c->field()) continue;
    const QString own = d->rowText(row, c->field(), false);
    c->ShowValue(own);
    // The restore reads the field's value at restore time, not a saved copy.
    restore.push_back([c, d] { c->ShowValue(c->field()->AsString()); });
  }
  for (DBRadioGroup* g : panel_->findChildren<DBRadioGroup*>()) {
    if (!g->field()) continue;
    g->ShowValue(d->rowText(row, g->field(), false));
    restore.push_back([g] { g->ShowValue(g->field()->AsString()); });
  }
  // What is not bound to a field the form shows for the record itself.
  if (OnPaintPanel) guard([&] { OnPaintPanel(*this, row); });
  QPixmap picture(size);
  picture.fill(palette().color(QPalette::Window));
  panel_->render(&picture);
  for (auto& r : restore) r();
  // Run again for the current row, so the unbound parts of the live panel show its record once
  // more.
  if (OnPaintPanel) guard([&] { OnPaintPanel(*this, d->currentRow()); });
  return picture;
}

}  // namespace ui
