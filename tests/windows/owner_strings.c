/* A DLL that holds nothing but a version resource: the shipping team's
   company and copyright as the build's settings give them. */
__declspec(dllexport) int owner_strings(void) { return 0; }
