// One include, named by the test that compiles this file against a layer's include folders:
// it builds only when the header is the layer's own or a layer's below it.
#include PROBE_HEADER
