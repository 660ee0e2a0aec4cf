#include "common/log.h"
int main() { return 0; }
