// Batch: many rows written at once without the datasets' refresh cascade.
//
//   {
//     ds::Batch batch;
//     for (...) { writer.Append(); ...; writer.PostAndFlush(); }   // or ExecSQL
//   }  // here every dataset on the files written re-reads its rows, once
//
// While a Batch lives, a row written through a table or a statement is not
// handed row by row to the other datasets open on the same file, and nothing
// that follows them (the details of a master, queries that take the master's
// values, controls) is redone for each row. Such a dataset that is moved or
// read meanwhile still sees the file as it is: it re-reads its rows, as after
// any change made elsewhere. When the outermost Batch ends (batches nest),
// every open table whose file changed re-reads its rows once, keeps its
// current record and tells what follows it once.
//
// Durability is what each write asks for: a post writes the record at once,
// PostAndFlush flushes it, a statement flushes when it ends; a failure in the
// middle leaves the rows written before it written, as without a batch.
// Not thread-safe: batches belong to the thread of the datasets.
#pragma once

namespace ds {

class Batch {
 public:
  Batch();
  ~Batch();
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;

  // Whether a batch is under way.
  static bool Active();
};

}  // namespace ds
