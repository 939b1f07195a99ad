#pragma once
// Every record starts with a header that only its _init function writes; a
// record whose header is not the one of this build is refused, so a caller
// compiled against another layout cannot make us read past its record.
#include "transcribe.h"

namespace transcribe_impl {

template <class Record>
void init_record(Record* record) {
    if (record == nullptr) return;
    *record = Record{};
    record->header.struct_size = sizeof(Record);
    record->header.abi_version = TRANSCRIBE_ABI_VERSION;
}

template <class Record>
bool header_matches(const Record* record) {
    return record->header.struct_size == sizeof(Record) && record->header.abi_version == TRANSCRIBE_ABI_VERSION;
}

}  // namespace transcribe_impl
