# The behaviour labels: which cases keep which promise of the product, whatever folder they live
# in. `ctest -L stop` runs every case that shows a stop never hangs. Each pair is a label and a
# regular expression that a case's name, as CTest shows it, must match; a case takes every label
# whose expression it matches. Read when CMake configures the tests added with add_test
# (ql_behaviour_labels) and when CTest reads the cases each test program listed (ql_add_gtest).
# tests/README.md says what each label promises; keep the two together.
set(QL_BEHAVIOUR_LABELS
    # Stop, and every wait a stop has to end, returns promptly.
    stop "^WhereTheThreadWaits/SilencePinStreamStop\\.StopIsPrompt/"
    stop "^SilencePacer\\.Stop"
    stop "^EachWait/SilencePinPacing\\.PauseHoldsAPacedBufferAndStopEndsTheWait/"
    stop "^EachGetter/SilenceFilterStateChange\\.GetterCalledInsideDeliveryNeverHangsAStateChange/"
    stop "^SilenceFilterStopUnderWay\\."
    stop "^SourceFilterTest\\.PauseRunStopCyclesNeverHang$"
    stop "^SilencePinStream\\.CyclesWithConcurrentSizeChangesNeverHangOrOverrunASample$"
    stop "^ReliabilityStateMachine\\.RandomConcurrentCallsKeepTheStreamSound$"
    stop "^MemAllocator\\.DecommitEndsAWaitingGetBuffer"
    stop "^EachWay/DeadlineWait\\.AWake"
    # No buffer leaves before it is due on the pacing clock, and a held one is let go in time.
    pacing "^SilencePacer\\.(NeverReleases|GraphThatNeverRan|RunAfterPause)"
    pacing "^SilencePacing\\."
    pacing "^EachWait/SilencePinPacing\\.(NeverReleases|RunIsSeenPromptly)"
    pacing "^EachWait/SilencePinStreamEachWait\\."
    pacing "^SilencePinStream\\.(BuffersLeaveAtTheGraphClocksPace|WithoutAGraphClockPaces|GraphCanRunOnTheFiltersOwnClock|PausedAndNeverRun|NoBufferLeavesAfterPause)"
    pacing "^EachClock/SilencePinStreamPause\\."
    pacing "^EachSwap/SilencePinStreamClockSwap\\."
    pacing "^EachFault/SilencePinStreamClockFault\\."
    pacing "^EachWay/DeadlineWait\\.NeverEndsBeforeItsDeadline/"
    pacing "^WaitChoice\\."
    # Each buffer's times are the stream position of the bytes delivered before it and with it.
    stamps "^SilencePinStream\\.(DeliversZeroFilledBuffersStamped|EachActivationStartsAgain|PauseAndResumeKeepThePosition)"
    stamps "^EachClock/SilencePinStreamPause\\."
    stamps "^EachWait/SilencePinStreamEachWait\\."
    stamps "^SilencePinFormats\\.(EveryFormatConnectsAndStreams|StampsStayExact)"
    stamps "^SilenceFormatTable\\.StreamPositionIsTheExactQuotient"
    stamps "^ReliabilityLongLife\\.StampsKeepRising"
    stamps "^SourceFilterTest\\.RunsThroughGrabberAndNullRendererWithItsStamps$"
    stamps "^RendererAndClock/ProbeGraphs\\.DeliverContiguousSilenceForTheRunTime/"
    stamps "^ProbeWithRegisteredFilter\\.FourStreamsEachDeliverContiguousSilence"
    stamps "^ProbeAsCaptureHost\\.DeviceThroughCaptureBuilder"
    stamps "^ProbeStreamAnalysis\\.StampsAreContiguous"
    # A refused call, or a damaged or foreign record, bag or registry value, changes nothing.
    refusals "^SilenceFilterSettings\\.(DamagedAndForeign|ARefused|FramesThePathRefuses|PropertyBagValues)"
    refusals "^SilencePinFormatChoice\\."
    refusals "^SilencePinFormatWindow\\."
    refusals "^SilencePinFormats\\.ConnectedPinReconnectsOnlyWhenStopped"
    refusals "^SilencePinCaptureInterfaces\\.(NegotiationErrors|DecideBufferSizeRefuses|CountAloneNeverUndoes)"
    refusals "^SilencePinCaptureGraph\\.AnAllocatorGrantingFewerBuffersThanAskedIsRefused$"
    refusals "^SilenceFilter\\.IdentifierAndCallbackChangeNothing$"
    refusals "^SettingsPageText\\.RefusalsSay"
    refusals "^SettingsPage\\.OkAppliesCancelChangesNothing"
    refusals "^DeviceEntries\\.(QlDeviceRefuses|AnEntryWhoseValuesTheFilterCannotUse|AnotherFiltersEntry)"
    refusals "^DeviceEntryWrites\\.AFailedInstallLeavesTheRegistryAsItWas$"
    refusals "^CaptureDevice\\.(CommandLineRefusals|InstallRefuses)"
    refusals "^LogFilterRecords\\.AnUnusableDeviceEntryValue"
    refusals "^DeviceEntryValues\\.EachShapeOfValuesGivesItsSettingsOrNamesTheUnusableOne$"
    refusals "^Registry/LogSettings\\.DecideWhetherRecordsAreWritten/"
    refusals "^RegistryText\\."
    refusals "^ZepString\\.FailedAllocationLeavesTheStringAsItWas$"
    refusals "^ReliabilityOutOfMemory\\."
    refusals "^ModuleFactory\\.FailedCreationReturnsItsErrorAndLeavesNoObject$"
    refusals "^TestModuleRegistration\\.ModulePathLongerThanBufferChangesNothing$"
    refusals "^PerfCounterClockOwned\\.AdviseArgumentsAreChecked$"
    refusals "^BaseReferenceClock\\.FailedStartupIsReportedAndRefusesAdvises$"
    refusals "^QlLogViewSwitch\\.RefusesAnythingButOnOffOrStatusAlone$"
    refusals "^ProbeOptions\\.RefusesWhatTheProbeCannotRun$"
    refusals "^ProbeWithRegisteredFilter\\.RefusesWhatItCannotRun"
    refusals "^ProbeKeptSettings\\.ARecordIsReadAsTheFilterLoadsItAndADamagedOneIsOfAnotherKind$"
    # What Save writes Load accepts, in memory, in a file, in a bag and in a device entry.
    persistence "^SilenceFilterSettings\\."
    persistence "^SilenceSettingsRecord\\."
    persistence "^SilenceSettingsText\\."
    persistence "^DeviceEntryValues\\.TheValuesOfSettingsGiveTheSameSettingsBack$"
    persistence "^DeviceEntries\\.ASavedFilterLoads"
    persistence "^ProbeWithRegisteredFilter\\.ASavedFilterLoadsInAnotherProcess"
    # Device entries: installed, listed, bound and removed, and only ours are touched.
    devices "^CaptureDevice\\."
    devices "^CaptureDeviceSideBySide\\."
    devices "^DeviceEntries\\."
    devices "^DeviceEntryWrites\\."
    devices "^DeviceEntryValues\\."
    devices "^ProbeAsCaptureHost\\."
    devices "^LogFilterRecords\\.AnUnusableDeviceEntryValue"
    devices "^SilenceSettingsText\\.FrameCountsADeviceEntryMayCarry$"
    # The log: no record lost or torn, the host never held up, the switch turns it on and off.
    logging "^Log"
    logging "^Registry/Log"
    logging "^QlLogView"
    logging "^ReliabilityLogLoad\\."
    logging "^OneLogSwitch\\."
    # The clocks: time never goes back, an advise never fires early, the thread comes and goes.
    timekeeping "^PerfCounterClock"
    timekeeping "^BaseReferenceClock\\."
    timekeeping "^ScheduleTest\\."
    timekeeping "^WideReference\\."
    timekeeping "^ReliabilityLongLife\\.Clock"
    # Registration, class objects and unloading.
    registration "^TestModuleRegistration\\."
    registration "^SilenceModuleRegistration\\."
    registration "^SilenceModule\\.ClassFactoryServesOnlyTheFilterAndUnloadWaitsForIt$"
    registration "^ModuleFactory\\."
    registration "^ModuleEntry\\."
    registration "^SideBySide\\."
    registration "^LogModuleUnload\\."
    registration "^LogWriteEvents\\.AnUnloadClosesTheEvents"
    registration "^CaptureDevice\\.UnregisteringTheDllTakesTheDeviceWithIt$"
    registration "^ProbeWithoutRegistration\\."
    # Nothing leaks: objects, threads, handles, keys, events, timer periods, memory.
    leaks "^ReliabilityLeaks\\."
    leaks "^ReliabilityOutOfMemory\\."
    leaks "^ReliabilityRegistryReads\\."
    leaks "^QlLogView\\.HandlesStayFlatOverManyClients$"
    leaks "^PerfCounterClock\\.HoldsOneTimerPeriodAndLeavesNothingBehind$"
    leaks "^LogWriteEvents\\."
    leaks "^ZepRegKeyTest\\.EveryKeyIsClosedByItsOwner$"
    leaks "^MemAllocator\\.AMediaTypeSetOnASampleIsFreedWithTheSample$"
    leaks "^SilenceFilter\\.LastReleaseThroughAnyInterfaceDestroysEverything$"
    leaks "^Unknown\\.LastReleaseDeletesAndObjectCountReturns$"
    leaks "^ModuleFactory\\.FailedCreationReturnsItsErrorAndLeavesNoObject$")

# ql_behaviour_labels_of(<test name> <variable>): the behaviour labels of one case, in the order
# above, each once; empty when the case keeps none of the promises above.
function(ql_behaviour_labels_of test out)
    set(labels)
    set(pairs ${QL_BEHAVIOUR_LABELS})
    while(pairs)
        list(POP_FRONT pairs label pattern)
        if(test MATCHES "${pattern}")
            list(APPEND labels ${label})
        endif()
    endwhile()
    list(REMOVE_DUPLICATES labels)
    set(${out} "${labels}" PARENT_SCOPE)
endfunction()

# ql_set_behaviour_labels(<test names...>): gives each case its behaviour labels, beside the label
# of its folder (a directory property, which CTest adds to every case of the folder).
function(ql_set_behaviour_labels)
    foreach(test IN LISTS ARGN)
        ql_behaviour_labels_of("${test}" labels)
        if(labels)
            set_tests_properties("${test}" PROPERTIES LABELS "${labels}")
        endif()
    endforeach()
endfunction()
