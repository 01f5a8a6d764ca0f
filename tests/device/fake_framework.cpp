// A library that only has to load and to export a name the test looks up.
#if defined(FAKE_iTunesMobileDevice)
extern "C" int fake_mobiledevice_marker()
{
    return 1;
}
#else
extern "C" int fake_cf_marker()
{
    return 2;
}
extern "C" const int fake_cf_variable = 7;
#endif
