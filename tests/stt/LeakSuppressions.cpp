// The ONNX runtime's one-time CPU probe keeps 128 bytes for the life of the
// process; the leak checker is told so rather than failing every speech test.
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:cpuinfo_x86_linux_init\n";
}
