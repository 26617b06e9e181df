// The reference process of the command-line benchmarks: a C++ program that prints one line.
// Its start-up is what the system and the C++ runtime take before any program's own work.
#include <iostream>

int main() { std::cout << "hello" << std::endl; }
