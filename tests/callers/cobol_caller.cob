      *> A COBOL program of the suite calling the module by name: CALL
      *> "KOVIA03" and CALL "KOVIA02" resolve through the program
      *> search of the run-time (COB_PRE_LOAD, COB_LIBRARY_PATH); the
      *> installation comes from VELTRANO_HOME. No glue code.
       IDENTIFICATION DIVISION.
       PROGRAM-ID. COBCALLER.
       DATA DIVISION.
       WORKING-STORAGE SECTION.
       01 COMMON-AREA            PIC X(250542).
       01 WS-OPERATION           PIC X(5).
       01 WS-STATUS              PIC X(7).
       01 WS-KEY-NUMBER          PIC X(4).
       01 WS-OPEN-MODE           PIC X(3).
       01 KOVIA03-RECORD.
          05 K3-KEY              PIC X(4).
          05 K3-TEXT             PIC X(30).
       01 KOVIA02-RECORD.
          05 K2-KEY0.
             10 K2-GROUP         PIC X(4).
             10 K2-NUMBER        PIC X(4).
          05 K2-KEY-TEXT         PIC X(30).
          05 K2-REST             PIC X(20).
       01 KOVIA02-KEY.
          05 K2K-GROUP           PIC X(4).
          05 K2K-KEY-TEXT        PIC X(30).
       PROCEDURE DIVISION.
      *>   The CommonArea: spaces, its integer fields zero, the flags
      *>   the suite sets (offsets + 1: COBOL counts from 1).
           MOVE SPACES TO COMMON-AREA
           MOVE LOW-VALUES TO COMMON-AREA(2060:2)
           MOVE LOW-VALUES TO COMMON-AREA(2798:3)
           MOVE "0" TO COMMON-AREA(123:1)
           MOVE "N" TO COMMON-AREA(2882:1)
           MOVE "0003" TO COMMON-AREA(2973:4)
           MOVE "N" TO COMMON-AREA(250478:1)

           MOVE "0077" TO K3-KEY
           MOVE "Written by COBOL" TO K3-TEXT
           MOVE "00002" TO WS-OPERATION
           PERFORM CALL-KOVIA03
           MOVE SPACES TO K3-TEXT
           MOVE "00005" TO WS-OPERATION
           PERFORM CALL-KOVIA03

           MOVE "0001" TO K2-GROUP
           MOVE "0042" TO K2-NUMBER
           MOVE "Cobol Caller" TO K2-KEY-TEXT
           MOVE "rest of the record" TO K2-REST
           MOVE "00002" TO WS-OPERATION
           MOVE "0000" TO WS-KEY-NUMBER
           PERFORM CALL-KOVIA02
           MOVE SPACES TO KOVIA02-RECORD
           MOVE "0001" TO K2K-GROUP
           MOVE "Cobol Caller" TO K2K-KEY-TEXT
           MOVE "00005" TO WS-OPERATION
           MOVE "0001" TO WS-KEY-NUMBER
           PERFORM CALL-KOVIA02
           STOP RUN.

       CALL-KOVIA03.
           MOVE "0000" TO WS-KEY-NUMBER
           MOVE "000" TO WS-OPEN-MODE
           MOVE "0000000" TO WS-STATUS
           CALL "KOVIA03" USING COMMON-AREA WS-OPERATION KOVIA03-RECORD
                                WS-STATUS WS-KEY-NUMBER WS-OPEN-MODE
           DISPLAY "KOVIA03 " WS-STATUS " " KOVIA03-RECORD.

       CALL-KOVIA02.
           MOVE "000" TO WS-OPEN-MODE
           MOVE "0000000" TO WS-STATUS
           CALL "KOVIA02" USING COMMON-AREA WS-OPERATION KOVIA02-RECORD
                                KOVIA02-KEY WS-STATUS WS-KEY-NUMBER
                                WS-OPEN-MODE
           DISPLAY "KOVIA02 " WS-STATUS " " KOVIA02-RECORD.
