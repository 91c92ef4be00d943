/* A small DLL standing in for the redistributables' DLLs; the tests give
   each copy its own trailing bytes so that copies can be told apart. */
__declspec(dllexport) int MirrorFixture(void) { return 1; }
