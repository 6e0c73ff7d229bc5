// Failing one system call of a library's file-call table (os_file_calls.h)
// on purpose: every entry of the table is counted while a watch is on it,
// and the `nth` call of one named entry fails with a chosen errno, as a
// full disk, a read-only file system or a refused rename would make it
// fail. The table is put back as it was when the watch ends.
#ifndef TESTS_FILE_CALLS_FILE_CALL_FAULTS_H
#define TESTS_FILE_CALLS_FILE_CALL_FAULTS_H

#include <map>
#include <string>
#include <vector>

#include "os_file_calls.h"

enum class fault_form {
    fails,       // nothing is done; the call answers its failure
    falls_short, // a write writes the first half of its bytes and answers that
    closes,      // the descriptor is closed all the same, as close(2) does
};

struct file_call_fault {
    std::string entry;  // the entry's name in the table, "" for none
    int nth = 0;        // 1 for the first call
    int error = 0;      // errno, for fault_form::fails and ::closes
    fault_form form = fault_form::fails;
};

// The names of the table's entries, in its order.
std::vector<std::string> file_call_names();

// Counts every call through `table` from its construction and makes the
// fault happen; restores the table when it goes. One at a time per table;
// made and ended while no file call is under way.
class file_call_watch {
public:
    file_call_watch(os_file_call_table* table, const file_call_fault& fault);
    ~file_call_watch();
    file_call_watch(const file_call_watch&) = delete;
    file_call_watch& operator=(const file_call_watch&) = delete;

    // The calls of each entry so far, those without any left out.
    std::map<std::string, int> counts() const;
    // Whether the fault has happened.
    bool fired() const;

private:
    os_file_call_table* table_;
    struct saved;
    saved* saved_;
};

#endif
