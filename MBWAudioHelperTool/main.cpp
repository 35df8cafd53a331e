// The privileged helper tool. Its commands are not built yet: it exits at once, doing nothing.
int main() { return 0; }
