// deflateEntry: the bytes of one ZIP entry deflated as libzip deflates them
// (raw deflate, no zlib header, window 15, memory level 9, the default
// strategy), with their CRC-32.
//
// Level: 1 to 9; any other value means 9, as libzip takes it. zlib's output
// does not depend on how the input is handed to it, so the bytes are the
// ones libzip writes for the same file at the same level.
//
// Cancel and progress: between blocks of input the call reads *cancel (when
// given) and stops, returning ok == false with an empty reason; it adds the
// bytes of each block it has deflated to *done (when given). Both may be
// shared with other threads: the call is safe to run in several threads at
// once, each on its own input.
#pragma once

#include <QByteArray>
#include <QString>
#include <atomic>
#include <cstdint>

namespace archive {

struct DeflatedEntry {
  bool ok = false;
  QString reason;  // zlib's complaint when !ok and not cancelled
  QByteArray data;  // the raw deflate stream
  uint32_t crc = 0;
  uint16_t levelBits = 0;  // the level's bits 1 and 2 of the entry's general purpose flags
};

DeflatedEntry deflateEntry(const char* bytes, qint64 size, int level, const std::atomic<bool>* cancel = nullptr,
                           std::atomic<qint64>* done = nullptr);

}  // namespace archive
