// A library under the engine's name that lacks two of its entry points.
extern "C" __attribute__((visibility("default"))) int xvid_init(void*, int, void*, void*) {
  return 0;
}
