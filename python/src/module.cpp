#include <Python.h>

// Module entry; the registrations are added as the module's areas land.
static PyModuleDef vesk_module = {PyModuleDef_HEAD_INIT, "vesk_core", "", 0, nullptr, nullptr, nullptr, nullptr, nullptr};

PyMODINIT_FUNC PyInit_vesk_core() { return PyModule_Create(&vesk_module); }
