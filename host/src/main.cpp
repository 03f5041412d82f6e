// The program's entry: all of start-up is run().
#include "startup.h"

int main() { vantrel::run(); }
