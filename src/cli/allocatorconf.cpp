// jemalloc's settings for vandrel-check, read from this variable when the
// allocator starts (it is linked in where src/cli/CMakeLists.txt says).
//
// A thread keeps blocks of up to 16 KiB in a cache of its own; larger ones
// (libcurl's buffer of each transfer, a batch of results) go back to the
// arena at once. With the default (32 KiB) every engine's thread held a store
// of them, which showed in the peak: 200-220 bytes an entry at 10,000
// refusing entries, against 80 (bench_engine, scaling).
extern "C" {
const char *malloc_conf = "tcache_max:16384";
}
