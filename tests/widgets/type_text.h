// Types any text (Cyrillic too) into a widget, key by key, as a user would.
#pragma once

#include <QTest>
#include <QWidget>

inline void typeText(QWidget* w, const QString& text) {
  for (QChar c : text) {
    const Qt::Key key = c.isDigit() ? Qt::Key(Qt::Key_0 + c.digitValue()) : Qt::Key_unknown;
    QTest::sendKeyEvent(QTest::Press, w, key, QString(c), Qt::NoModifier);
    QTest::sendKeyEvent(QTest::Release, w, key, QString(c), Qt::NoModifier);
  }
}
