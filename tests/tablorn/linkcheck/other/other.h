/* Declares other as a function of no arguments returning int, as other.c defines it. */
int other(void);
