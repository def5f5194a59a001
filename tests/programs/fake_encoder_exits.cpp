// An encoder that cannot work: ends at once without reading or writing anything.
int main() { return 0; }
