// Small helpers shared by the parts of the dataset (dataset*.cpp); not for
// use outside them.
#pragma once

#include <QString>
#include <QVariant>

namespace ds::detail {

// Restores a value on scope exit (state switches around calculations and filters).
template <class T>
struct Restore {
  T& ref;
  T saved;
  explicit Restore(T& r) : ref(r), saved(r) {}
  ~Restore() { ref = saved; }
};

inline bool isBlank(const QVariant& v) {
  return !v.isValid() || v.isNull() || (v.typeId() == QMetaType::QString && v.toString().trimmed().isEmpty());
}

inline QString rtrim(QString s) {
  while (s.endsWith(' ')) s.chop(1);
  return s;
}

}  // namespace ds::detail
