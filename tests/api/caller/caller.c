/*
 * A C program that exits 1 if the library's major version or InputInfo's size differs.
 */
#include <zephyl/zephyl.h>

int main(void) { return QEN_ZEPHYL_GetVersion()->major == 6 && sizeof(InputInfo) == 1456 ? 0 : 1; }
