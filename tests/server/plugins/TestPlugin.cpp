// A unit-generator plug-in file for the loader's tests. Compile definitions choose what it
// exports: TEST_PLUGIN_API_VERSION (absent: no "api_version"), TEST_PLUGIN_SERVER_TYPE,
// TEST_PLUGIN_WITHOUT_LOAD, TEST_PLUGIN_LOAD_THROWS. TEST_PLUGIN_NAME names its unit, and
// "load" and "unload" append "load NAME" and "unload NAME" lines to the file named by the
// environment variable KELDRA_TEST_PLUGIN_LOG.
#include <SC_PlugIn.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#define TEST_PLUGIN_EXPORT extern "C" __attribute__ ((visibility ("default")))

static InterfaceTable* ft;

namespace
{
    void note (const char* what)
    {
        if (const char* path = std::getenv ("KELDRA_TEST_PLUGIN_LOG"))
        {
            if (FILE* file = std::fopen (path, "a"))
            {
                std::fprintf (file, "%s %s\n", what, TEST_PLUGIN_NAME);
                std::fclose (file);
            }
        }
    }
} // namespace

struct TestPluginUnit : public Unit
{
};

static void TestPluginUnit_next (TestPluginUnit* unit, int numSamples)
{
    float* out = OUT (0);

    for (int i = 0; i < numSamples; ++i)
        out[i] = 0.25f;
}

static void TestPluginUnit_Ctor (TestPluginUnit* unit)
{
    SETCALC (TestPluginUnit_next);
    TestPluginUnit_next (unit, 1);
}

#ifdef TEST_PLUGIN_API_VERSION
TEST_PLUGIN_EXPORT int api_version()
{
    return TEST_PLUGIN_API_VERSION;
}
#endif

#ifdef TEST_PLUGIN_SERVER_TYPE
TEST_PLUGIN_EXPORT int server_type()
{
    return TEST_PLUGIN_SERVER_TYPE;
}
#endif

#ifndef TEST_PLUGIN_WITHOUT_LOAD
TEST_PLUGIN_EXPORT void load (InterfaceTable* table)
{
    ft = table;
    note ("load");
#ifdef TEST_PLUGIN_LOAD_THROWS
    throw std::runtime_error ("test plug-in refuses to load");
#endif
    (*ft->fDefineUnit) (TEST_PLUGIN_NAME, sizeof (TestPluginUnit), (UnitCtorFunc) &TestPluginUnit_Ctor, nullptr, 0);
}
#endif

TEST_PLUGIN_EXPORT void unload()
{
    note ("unload");
}
