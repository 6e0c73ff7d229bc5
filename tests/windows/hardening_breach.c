/* A DLL that a Windows reviewer would turn away: linked without ASLR,
   high-entropy addresses and DEP (see its link options), and with a section
   both writable and executable. The hardening check must reject it. */
__asm__(".section .wxcode,\"xw\"\n\t.byte 0xc3\n\t.text\n");

__declspec(dllexport) int hardening_breach(void) { return 0; }
