#pragma once
// A transaction on a storage connection: begun now, rolled back when it goes
// out of scope uncommitted, and rolled back too when COMMIT fails but leaves
// it open (a busy lock, a deferred constraint), so the next BEGIN can start.
#include "base/result.h"
#include "storage/connection.h"

namespace storage {

// Deferred takes the write lock at the first write; immediate takes it at once.
enum class Begin { Deferred, Immediate };

class Transaction {
 public:
  static base::Result<Transaction> begin(Connection& connection, Begin mode = Begin::Deferred);
  Transaction(Transaction&& other) noexcept;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();

  // Ends the transaction either way; COMMIT's failure is returned after the
  // rollback.
  base::Status commit();

 private:
  explicit Transaction(Connection& connection) : connection_(&connection) {}
  static void roll_back_if_open(Connection& connection);
  Connection* connection_ = nullptr;
};

}  // namespace storage
