# SPDX-License-Identifier: MIT
# A cross build's ctest leaves out the end-to-end tests that measure or
# steer the process they start, which there is the emulator (qemu-user)
# running vantrel, not vantrel itself. The build copies this file into its
# top folder as CTestCustom.cmake.
list(APPEND CTEST_CUSTOM_TESTS_IGNORE
  # Preloaded fault hooks: LD_PRELOAD reaches the build machine's loader of
  # the emulator too, which cannot load the target's library and says so on
  # standard error, a line that vantrel never writes.
  FaultInjection.EveryAllocationFailureIsOutOfMemory
  FaultInjection.NodeFailureInAWideRowThatCannotBeReadIsTheFailedRead
  FaultInjection.ReadsAndPositioningsOfEitherPassCanFail
  FaultInjection.EachWriteOfTheOutputCanFail
  OutputPlacement.ALinkSwappedToTheInputAfterTheNamesWereComparedIsRefusedAsIdentical
  OutputPlacement.AFifoGetsOnlyWholeRowsWhenALaterPieceOfARowCannotBeRead
  # Peak memory and address-space limits: the resident size measured is the
  # emulator's, which is above the bound of 16 MiB by itself (17 to 18 MiB),
  # and the emulator reserves more address space than the limit of 32 MiB
  # that the widest rows are converted under.
  HostileHeader.ClaimsBeyondTheFileFailWithTheirMessageInBoundedMemory
  HostileHeader.WidestRowsConvertInBoundedMemory
  HostileHeader.SizesAroundSixteenBitLimitsConvertExactly
  # 2^31 pixels, about 8 seconds natively: far longer under the emulator.
  ConvertLarge.TheAveragePastTwoToThe31PixelsDividesByAllOfThem
  # A root of its own without /dev, into which the test copies vantrel and
  # the libraries it loads: here vantrel is a script that starts the
  # emulator, which that root lacks.
  OutputPlacement.ClosedConsoleStreamsInARootWithoutDev
  # Signals raised through the preloaded hooks, among them the last
  # real-time signals, which the emulator keeps for itself.
  OutputSafetySignals.EveryOtherSignalThatEndsTheRunRemovesTheTemporaryFileToo)
