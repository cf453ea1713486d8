/* ntfs-fixture IMAGE < commands
   Applies one command per line (fields separated by tabs) to an NTFS image:
     mkdir PATH                       a folder
     file PATH SIZE                   a file of SIZE bytes ('a' to 'z' repeated)
     files FOLDER PREFIX COUNT        COUNT empty files PREFIX0 .. PREFIX<COUNT-1>
     link PATH NEWPATH                another name of the file
     rename PATH NEWPATH              a new name, the old one removed
     delete PATH                      removes the name (the file with its last one)
     reparse PATH TAG HEXDATA         reparse data with that tag (hex) and bytes
     dosname PATH SHORT               gives the name a DOS-namespace twin SHORT
     split-mft CLUSTERS               moves the table's first run, from CLUSTERS on,
                                      to the end of the volume: two extents whose
                                      boundary may fall inside a record
     ref PATH                         prints "RECORD SEQUENCE" of the file
   Paths are UTF-8 below the root, "/" separated. */
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <ntfs-3g/types.h>
#include <ntfs-3g/attrib.h>
#include <ntfs-3g/dir.h>
#include <ntfs-3g/inode.h>
#include <ntfs-3g/bitmap.h>
#include <ntfs-3g/device.h>
#include <ntfs-3g/layout.h>
#include <ntfs-3g/lcnalloc.h>
#include <ntfs-3g/runlist.h>
#include <ntfs-3g/reparse.h>
#include <ntfs-3g/volume.h>

static ntfs_volume* volume;

static void die(const char* what, const char* path) {
  fprintf(stderr, "ntfs-fixture: %s %s: %s\n", what, path, strerror(errno));
  if (volume) ntfs_umount(volume, FALSE);
  exit(1);
}

/* UTF-8 to UTF-16LE units; returns the unit count. */
static int to_units(const char* s, size_t n, ntfschar* out, int room) {
  int count = 0;
  for (size_t i = 0; i < n;) {
    uint32_t c = (unsigned char)s[i];
    int extra = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
    c = extra == 0 ? c : extra == 1 ? c & 0x1F : extra == 2 ? c & 0x0F : c & 0x07;
    for (int k = 1; k <= extra && i + k < n; ++k) c = (c << 6) | ((unsigned char)s[i + k] & 0x3F);
    i += 1 + extra;
    if (c >= 0x10000) {
      if (count + 2 > room) return -1;
      c -= 0x10000;
      out[count++] = cpu_to_le16(0xD800 | (c >> 10));
      out[count++] = cpu_to_le16(0xDC00 | (c & 0x3FF));
    } else {
      if (count + 1 > room) return -1;
      out[count++] = cpu_to_le16(c);
    }
  }
  return count;
}

/* Splits PATH into its folder (opened) and last name (units). */
static ntfs_inode* open_parent(const char* path, ntfschar* name, int* name_length) {
  ntfs_inode* dir = ntfs_inode_open(volume, FILE_root);
  if (!dir) die("open root for", path);
  const char* p = path;
  while (*p == '/') ++p;
  for (;;) {
    const char* slash = strchr(p, '/');
    if (!slash) break;
    ntfschar units[256];
    int n = to_units(p, slash - p, units, 255);
    u64 ref = n > 0 ? ntfs_inode_lookup_by_name(dir, units, n) : (u64)-1;
    ntfs_inode_close(dir);
    if (ref == (u64)-1) die("find folder of", path);
    dir = ntfs_inode_open(volume, MREF(ref));
    if (!dir) die("open folder of", path);
    p = slash + 1;
  }
  *name_length = to_units(p, strlen(p), name, 255);
  if (*name_length <= 0) {
    errno = EINVAL;
    die("name of", path);
  }
  return dir;
}

static ntfs_inode* open_path(const char* path, ntfs_inode** parent, ntfschar* name, int* name_length) {
  ntfs_inode* dir = open_parent(path, name, name_length);
  u64 ref = ntfs_inode_lookup_by_name(dir, name, *name_length);
  if (ref == (u64)-1) die("find", path);
  ntfs_inode* ni = ntfs_inode_open(volume, MREF(ref));
  if (!ni) die("open", path);
  if (parent)
    *parent = dir;
  else
    ntfs_inode_close(dir);
  return ni;
}

static void write_data(ntfs_inode* ni, long long size, const char* path) {
  if (size <= 0) return;
  ntfs_attr* na = ntfs_attr_open(ni, AT_DATA, AT_UNNAMED, 0);
  if (!na) die("open data of", path);
  char* bytes = malloc(size);
  for (long long i = 0; i < size; ++i) bytes[i] = 'a' + i % 26;
  if (ntfs_attr_pwrite(na, 0, size, bytes) != size) die("write", path);
  free(bytes);
  ntfs_attr_close(na);
}

static void create(const char* path, mode_t type, long long size) {
  ntfschar name[256];
  int length;
  ntfs_inode* dir = open_parent(path, name, &length);
  ntfs_inode* ni = ntfs_create(dir, const_cpu_to_le32(0), name, length, type);
  if (!ni) die("create", path);
  write_data(ni, size, path);
  /* Closing in the folder updates its index entry through this same folder
     inode; a plain close would open a second copy of it. */
  ntfs_inode_close_in_dir(ni, dir);
  ntfs_inode_close(dir);
}

static void link_to(const char* path, const char* new_path) {
  ntfschar name[256], new_name[256];
  int length, new_length;
  ntfs_inode* ni = open_path(path, NULL, name, &length);
  ntfs_inode* dir = open_parent(new_path, new_name, &new_length);
  if (ntfs_link(ni, dir, new_name, new_length)) die("link", new_path);
  ntfs_inode_close_in_dir(ni, dir);
  ntfs_inode_close(dir);
}

static void remove_name(const char* path) {
  ntfschar name[256];
  int length;
  ntfs_inode* dir;
  ntfs_inode* ni = open_path(path, &dir, name, &length);
  /* Closes both inodes, whatever the outcome. */
  if (ntfs_delete(volume, path, ni, dir, name, length)) die("delete", path);
}

static int hex(char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }

static void set_reparse(const char* path, const char* tag, const char* data) {
  ntfschar name[256];
  int length;
  size_t n = strlen(data) / 2;
  char* value = calloc(8 + n, 1);
  uint32_t t = (uint32_t)strtoul(tag, NULL, 16);
  for (int i = 0; i < 4; ++i) value[i] = (char)(t >> (8 * i));
  value[4] = (char)(n & 0xFF);
  value[5] = (char)(n >> 8);
  for (size_t i = 0; i < n; ++i) value[8 + i] = (char)(hex(data[2 * i]) << 4 | hex(data[2 * i + 1]));
  ntfs_inode* ni = open_path(path, NULL, name, &length);
  if (ntfs_set_ntfs_reparse_data(ni, value, 8 + n, 0)) die("set reparse data of", path);
  free(value);
  ntfs_inode_close(ni);
}

static void set_dos_name(const char* path, const char* short_name) {
  ntfschar name[256];
  int length;
  ntfs_inode* dir;
  ntfs_inode* ni = open_path(path, &dir, name, &length);
  /* Closes both inodes. */
  if (ntfs_set_ntfs_dos_name(ni, dir, short_name, strlen(short_name), 0)) die("set DOS name of", path);
}

static void split_mft(long long keep) {
  ntfs_attr* na = volume->mft_na;
  if (ntfs_attr_map_whole_runlist(na)) die("map", "$MFT");
  runlist_element* old = na->rl;
  const s64 length = old[0].length;
  const s64 move = length - keep;
  if (keep < 1 || move < 1) {
    errno = EINVAL;
    die("split", "$MFT");
  }
  /* As far towards the end of the volume as the space allows. */
  runlist_element* fresh = ntfs_cluster_alloc(volume, 0, move, volume->nr_clusters - move - 16, DATA_ZONE);
  if (!fresh || fresh[0].length != move) die("allocate for", "$MFT");
  const s64 cluster = volume->cluster_size;
  char* bytes = malloc(move * cluster);
  if (ntfs_pread(volume->dev, (old[0].lcn + keep) * cluster, move * cluster, bytes) != move * cluster ||
      ntfs_pwrite(volume->dev, fresh[0].lcn * cluster, move * cluster, bytes) != move * cluster)
    die("copy", "$MFT");
  free(bytes);
  int runs = 0;
  while (old[runs].length) ++runs;
  /* The library grows runlists in place within 4 KiB-rounded allocations. */
  runlist_element* rl = calloc(1, ((runs + 2) * sizeof *rl + 4095) & ~(size_t)4095);
  rl[0] = (runlist_element){0, old[0].lcn, keep};
  rl[1] = (runlist_element){keep, fresh[0].lcn, move};
  memcpy(rl + 2, old + 1, runs * sizeof *rl); /* the rest and the terminator */
  const s64 freed = old[0].lcn + keep;
  free(fresh);
  na->rl = rl;
  free(old);
  NAttrSetRunlistDirty(na);
  if (ntfs_attr_update_mapping_pairs(na, 0)) die("write the runs of", "$MFT");
  if (ntfs_bitmap_clear_run(volume->lcnbmp_na, freed, move)) die("free the old clusters of", "$MFT");
}

static void print_ref(const char* path) {
  ntfschar name[256];
  int length;
  ntfs_inode* ni = open_path(path, NULL, name, &length);
  printf("%llu %u\n", (unsigned long long)ni->mft_no, (unsigned)le16_to_cpu(ni->mrec->sequence_number));
  ntfs_inode_close(ni);
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: ntfs-fixture IMAGE < commands\n");
    return 2;
  }
  volume = ntfs_mount(argv[1], NTFS_MNT_NONE);
  if (!volume) die("mount", argv[1]);
  char line[8192];
  while (fgets(line, sizeof line, stdin)) {
    line[strcspn(line, "\r\n")] = 0;
    if (!line[0] || line[0] == '#') continue;
    char* fields[5] = {0};
    int count = 0;
    for (char* p = line; p && count < 5; ++count) {
      fields[count] = p;
      p = strchr(p, '\t');
      if (p) *p++ = 0;
    }
    const char* op = fields[0];
    if (!strcmp(op, "mkdir") && count == 2) {
      create(fields[1], S_IFDIR, 0);
    } else if (!strcmp(op, "file") && count == 3) {
      create(fields[1], S_IFREG, atoll(fields[2]));
    } else if (!strcmp(op, "files") && count == 4) {
      long n = atol(fields[3]);
      char path[4096];
      for (long i = 0; i < n; ++i) {
        snprintf(path, sizeof path, "%s/%s%ld", fields[1], fields[2], i);
        create(path, S_IFREG, 0);
      }
    } else if (!strcmp(op, "link") && count == 3) {
      link_to(fields[1], fields[2]);
    } else if (!strcmp(op, "rename") && count == 3) {
      link_to(fields[1], fields[2]);
      remove_name(fields[1]);
    } else if (!strcmp(op, "delete") && count == 2) {
      remove_name(fields[1]);
    } else if (!strcmp(op, "reparse") && count == 4) {
      set_reparse(fields[1], fields[2], fields[3]);
    } else if (!strcmp(op, "dosname") && count == 3) {
      set_dos_name(fields[1], fields[2]);
    } else if (!strcmp(op, "split-mft") && count == 2) {
      split_mft(atoll(fields[1]));
    } else if (!strcmp(op, "ref") && count == 2) {
      print_ref(fields[1]);
    } else {
      errno = EINVAL;
      die("command", op);
    }
  }
  fflush(stdout);
  if (ntfs_umount(volume, FALSE)) {
    volume = NULL;
    die("unmount", argv[1]);
  }
  return 0;
}
