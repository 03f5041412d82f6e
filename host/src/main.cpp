#include "app/startup.h"

int main() { vantrel::run(); }
