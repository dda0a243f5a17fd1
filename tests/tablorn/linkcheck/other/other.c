/* Takes no arguments and always returns 2, with no other effect. */
int other(void) { return 2; }
