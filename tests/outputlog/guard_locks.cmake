# Read by CTest after the discovered tests: the guard test that starts both
# programs holds both machine-wide guard locks.
set_tests_properties(InstanceGuardTest.TheTwoProgramsNeverBlockEachOther
  PROPERTIES RESOURCE_LOCK "mivex_instance;dashery_instance")
