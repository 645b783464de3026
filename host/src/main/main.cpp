/*
 * Hands the process to host_main, which is declared never to return.
 */
#include "main/host_main.h"

int main() { host::host_main(); }
