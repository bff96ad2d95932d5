// The program of a layer's link check (tests/layers/CMakeLists.txt): the check is that it
// links at all, with the whole layer and nothing above it; it is never run.
int main() { return 0; }
