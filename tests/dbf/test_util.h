// Scratch folders and small tables for the table-engine tests.
#pragma once

#include "platform/dbf/table.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <ostream>

// Readable QString values in test failures.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace dbftest {
using namespace dbf;

// Returns an empty array when the file cannot be opened, so to callers a missing file looks the
// same as an empty one.
inline QByteArray readAll(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.readAll();
}

// The ASSERT macros only leave this helper on failure, not the calling test, so a caller that must
// stop after a failed write has to check for a fatal failure itself.
inline void writeAll(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  ASSERT_EQ(f.write(bytes), bytes.size());
}

// A card-like layout with every type the engine writes.
inline FieldList sampleFields() {
  // RATE is the only field given as a brace list of name, type and two sizes rather than through a
  // named helper.
  return {
      FieldDef::numeric("ID", 10, 0),   FieldDef::character("FAMILY", 40), FieldDef::date("DR"),
      FieldDef::logical("FLAG"),        FieldDef::numeric("SUMMA", 12, 2), {"RATE", FieldType::Float, 10, 3},
      FieldDef::character("HASH", 32),
  };
}

// On failure this records a non-fatal expectation with the status message and returns nullptr, so
// the test keeps running and must check the pointer before using it.
inline std::unique_ptr<Table> mustCreate(const QString& path, const FieldList& fields = sampleFields(),
                                         const CreateOptions& opts = {}) {
  auto t = Table::create(path, fields, opts);
  EXPECT_TRUE(t.ok()) << t.status().message().toStdString();
  return t.ok() ? std::move(t.value()) : nullptr;
}

// Same failure handling as mustCreate: a failed open gives an expectation failure with the
// message, and nullptr.
inline std::unique_ptr<Table> mustOpen(const QString& path, const OpenOptions& opts = {}) {
  auto t = Table::open(path, opts);
  EXPECT_TRUE(t.ok()) << t.status().message().toStdString();
  return t.ok() ? std::move(t.value()) : nullptr;
}

}  // namespace dbftest
