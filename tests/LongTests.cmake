# Read by ctest after the discovered tests are added. These tests start a child process for each point at which they
# kill one, or parse a reply cut at every byte, and take minutes beside other work: on two cores shared with other
# processes they need far more than the suite's default time-out, which a test's own TIMEOUT overrides.
foreach(entry
        "RolloverKill.AProcessKilledAroundAnyWriteKeepsExactlyTheStepsBeforeItAndTheNextStartFinishesTheDayOnce=1800"
        "EraseKill.AKillAroundAnyWriteOfTheEraseLeavesTheNextStartEitherAllOfItOrNoneErased=1200"
        "EraseKill.AKillAfterAnyWriteOfTheStartFinishingAnEraseLeavesTheNextStartNoneOfIt=900"
        "MeetingKill.AMeetingKilledWhileRecordingIsFinishedAtTheNextStartFromTheAudioKeptOnDisk=900"
        "ChatStreamParser.SameEventsHoweverTheBytesAreCut=600")
    string(REPLACE "=" ";" entry "${entry}")
    list(GET entry 0 name)
    list(GET entry 1 seconds)
    set_tests_properties("${name}" PROPERTIES TIMEOUT "${seconds}")
endforeach()
