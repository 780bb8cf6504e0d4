// Test rig: a DLL that gets signed and served under a program's name; Windows refuses to start it.
extern "C" __declspec(dllexport) int norveth_test_library() { return 0; }
