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

// The number a variant of a number type holds (what toDouble() gives),
// read where it lies; false for any other type. Keys and seeks compare
// numbers at every step, and toDouble() goes through the type system's
// conversions to find the same value.
inline bool plainNumber(const QVariant& v, double* out) {
  switch (v.typeId()) {
    case QMetaType::Double:
      *out = *static_cast<const double*>(v.constData());
      return true;
    case QMetaType::LongLong:
      *out = double(*static_cast<const qlonglong*>(v.constData()));
      return true;
    case QMetaType::Int:
      *out = double(*static_cast<const int*>(v.constData()));
      return true;
    case QMetaType::UInt:
      *out = double(*static_cast<const uint*>(v.constData()));
      return true;
    case QMetaType::ULongLong:
      *out = double(*static_cast<const qulonglong*>(v.constData()));
      return true;
    default:
      return false;
  }
}

inline QString rtrim(QString s) {
  while (s.endsWith(' ')) s.chop(1);
  return s;
}

}  // namespace ds::detail
