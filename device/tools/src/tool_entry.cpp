// The program of a tool: its entry function does the whole work.
extern "C" int TOOL_ENTRY(int argc, char **argv);

int main(int argc, char **argv)
{
    return TOOL_ENTRY(argc, argv);
}
