// The extension's entry point; everything else lives in the engine library.
#include "src/lib/module.hpp"

PyMODINIT_FUNC PyInit___core() { return kavo::create_module(); }
