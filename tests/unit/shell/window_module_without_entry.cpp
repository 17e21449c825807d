// A shared library in the window module's place that is not one: it exports a function of
// another name.
extern "C" __attribute__((visibility("default"))) int varnook_window_module_v0() { return 0; }
