#ifndef PLOVARIX_NATIVE_NTFS_H
#define PLOVARIX_NATIVE_NTFS_H
/* Flat entry points of the NTFS reader. A volume is the NUL-terminated path of
   an NTFS block device or image file. Names are UTF-16 units, not terminated,
   valid only during the callback. No failure crosses these calls. */
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ntfs_mft_entry {
  uint32_t record;
  uint32_t base_record;
  uint64_t parent;
  const uint16_t* name;
  uint64_t name_length;
  uint64_t size;
  uint64_t modified;
  uint32_t attributes;
  uint8_t directory;
  uint8_t has_size;
  uint8_t attribute_list;
} ntfs_mft_entry;

typedef struct ntfs_journal_info {
  uint64_t journal_id;
  int64_t lowest_valid_usn;
  int64_t next_usn;
} ntfs_journal_info;

typedef struct ntfs_journal_entry {
  uint64_t file_reference;
  uint64_t parent_reference;
  const uint16_t* name;
  uint64_t name_length;
  uint32_t reason;
  uint32_t attributes;
} ntfs_journal_entry;

typedef struct ntfs_file_name_entry {
  uint64_t parent;
  const uint16_t* name;
  uint64_t name_length;
} ntfs_file_name_entry;

typedef struct ntfs_file_record {
  uint8_t in_use;
  uint8_t directory;
  uint32_t attributes;
  uint32_t reparse_tag; /* 0 without a resident reparse point */
  const ntfs_file_name_entry* names;
  size_t name_count;
} ntfs_file_record;

/* Nonzero to go on, 0 to stop. */
typedef int (*ntfs_mft_entry_fn)(void* context, const ntfs_mft_entry* entry);
typedef int (*ntfs_journal_entry_fn)(void* context, const ntfs_journal_entry* entry);
/* Nonzero to cancel. */
typedef int (*ntfs_cancel_fn)(void* context);
typedef void (*ntfs_file_record_fn)(void* context, const ntfs_file_record* record);

/* Every file name of every in-use record. 0 done; 1 cancelled or stopped;
   -1 bad arguments; -2 the volume cannot be set up; -3 a read failed later;
   -4 an unexpected failure. */
int ntfs_enumerate_mft(const char* volume, void* context, ntfs_mft_entry_fn on_entry, ntfs_cancel_fn cancelled);

/* The change journal's id and valid USN range: nonzero on success. */
int ntfs_query_journal(const char* volume, ntfs_journal_info* info);

/* Every change record with a USN in [first_usn, end_usn). 0 read (the USN
   reached is written); 1 cancelled or stopped; -1 bad arguments; -2 the
   volume cannot be opened; -3 a read failed, stalled, was malformed or
   brought too many records; -4 an unexpected failure. */
int ntfs_read_journal(const char* volume, uint64_t journal_id, int64_t first_usn, int64_t end_usn,
                      void* context, ntfs_journal_entry_fn on_entry, ntfs_cancel_fn cancelled,
                      int64_t* usn_reached);

/* The record a file reference names, handed to `on_record`. 0 found; 2 the
   record is not in use or holds another file (sequence number); -1 bad
   arguments; -2 the volume cannot be set up; -3 the record cannot be read or
   is damaged; -4 an unexpected failure. */
int ntfs_read_file_record(const char* volume, uint64_t file_reference, void* context,
                          ntfs_file_record_fn on_record);

#ifdef __cplusplus
}
#endif

#endif
