/* Takes no arguments and always returns 1, with no other effect. */
int engine(void) { return 1; }
