/* Lists the networks of a MaxMind DB file for scripts/install-geoip: the
   build time on the first line, then "network/prefix<TAB>code" per data
   record holding a two-letter "country_code" or "country"."iso_code" (IPv4
   networks in dotted form; the IPv4-mapped and 6to4 aliases of the IPv4
   tree are skipped). A malformed search tree (a cycle, a path longer than
   the address) ends it with status 1.

     cc -O2 -o geoip_walk tools/geoip_walk.c -lmaxminddb
     geoip_walk file.mmdb */
#include <maxminddb.h>
#include <arpa/inet.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static MMDB_s db;
/* Per node: walked already, and on the path being walked. */
static unsigned char *seen, *on_path;

static void emit(const unsigned char *ip, int depth, MMDB_entry_s *entry) {
  MMDB_entry_data_s data;
  int st = MMDB_get_value(entry, &data, "country_code", NULL);
  if (st != MMDB_SUCCESS || !data.has_data || data.type != MMDB_DATA_TYPE_UTF8_STRING)
    st = MMDB_get_value(entry, &data, "country", "iso_code", NULL);
  if (st != MMDB_SUCCESS || !data.has_data || data.type != MMDB_DATA_TYPE_UTF8_STRING || data.data_size != 2) return;
  char text[INET6_ADDRSTRLEN];
  int v4 = db.metadata.ip_version == 4 || (depth >= 96 && memcmp(ip, "\0\0\0\0\0\0\0\0\0\0\0\0", 12) == 0);
  if (db.metadata.ip_version == 4) {
    inet_ntop(AF_INET, ip, text, sizeof text);
  } else if (v4) {
    inet_ntop(AF_INET, ip + 12, text, sizeof text);
    depth -= 96;
  } else {
    inet_ntop(AF_INET6, ip, text, sizeof text);
  }
  printf("%s/%d\t%.2s\n", text, depth, data.utf8_string);
}

static void walk(uint32_t node, int depth, unsigned char *ip, int bits) {
  if (bits == 128) {
    /* ::ffff:0:0/96 and 2002::/16 alias the IPv4 tree. */
    if (depth == 96 && memcmp(ip, "\0\0\0\0\0\0\0\0\0\0\xff\xff", 12) == 0) return;
    if (depth == 16 && ip[0] == 0x20 && ip[1] == 0x02) return;
  }
  /* A search tree is no deeper than the address is wide, and a node is
     never its own descendant; a subtree reached again (an alias the writer
     shares) was listed the first time. */
  if (depth >= bits) { fprintf(stderr, "search tree deeper than %d bits at node %u\n", bits, node); exit(1); }
  if (node >= db.metadata.node_count) { fprintf(stderr, "bad node %u\n", node); exit(1); }
  if (on_path[node]) { fprintf(stderr, "search tree cycle at node %u\n", node); exit(1); }
  if (seen[node]) return;
  seen[node] = on_path[node] = 1;
  MMDB_search_node_s n;
  if (MMDB_read_node(&db, node, &n) != MMDB_SUCCESS) { fprintf(stderr, "bad node %u\n", node); exit(1); }
  for (int side = 0; side < 2; side++) {
    unsigned char child[16];
    memcpy(child, ip, 16);
    if (side) child[depth / 8] |= (unsigned char)(0x80 >> (depth % 8));
    uint8_t type = side ? n.right_record_type : n.left_record_type;
    uint64_t rec = side ? n.right_record : n.left_record;
    MMDB_entry_s entry = side ? n.right_record_entry : n.left_record_entry;
    if (type == MMDB_RECORD_TYPE_SEARCH_NODE) walk((uint32_t)rec, depth + 1, child, bits);
    else if (type == MMDB_RECORD_TYPE_DATA) emit(child, depth + 1, &entry);
    else if (type == MMDB_RECORD_TYPE_INVALID) { fprintf(stderr, "invalid record\n"); exit(1); }
  }
  on_path[node] = 0;
}

int main(int argc, char **argv) {
  if (argc != 2 || MMDB_open(argv[1], MMDB_MODE_MMAP, &db) != MMDB_SUCCESS) { fprintf(stderr, "cannot open\n"); return 1; }
  printf("%llu\n", (unsigned long long)db.metadata.build_epoch);
  seen = calloc(db.metadata.node_count + 1, 1);
  on_path = calloc(db.metadata.node_count + 1, 1);
  if (seen == NULL || on_path == NULL) { fprintf(stderr, "out of memory\n"); return 1; }
  unsigned char ip[16] = {0};
  walk(0, 0, ip, db.metadata.ip_version == 6 ? 128 : 32);
  free(seen);
  free(on_path);
  MMDB_close(&db);
  return 0;
}
