// The per-user audio daemon. Its service is not built yet: it exits at once, doing nothing.
int main() { return 0; }
