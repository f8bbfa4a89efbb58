      *> The benchmark's COBOL peer: the work of one KOVIA03 get equal
      *> with its operation log insert, done on GnuCOBOL's own indexed
      *> files: a READ by key of a 34-byte record and a WRITE of a
      *> 325-byte record, PAIRS times. Prints the pairs and the time the
      *> loop took in hundredths of a second. For the kill test, mode
      *> "kill" repeats the pair until the process is killed, calling
      *> PEERACK (peer_ack.c) after every WRITE that answered "00";
      *> mode "count" prints the records the log file reads back.
      *>   cobol_peer DIRECTORY PAIRS [kill|count]
       IDENTIFICATION DIVISION.
       PROGRAM-ID. COBPEER.
       ENVIRONMENT DIVISION.
       INPUT-OUTPUT SECTION.
       FILE-CONTROL.
           SELECT DATA-FILE ASSIGN TO DYNAMIC WS-DATA-NAME
               ORGANIZATION INDEXED ACCESS MODE DYNAMIC
               RECORD KEY D-KEY FILE STATUS WS-DATA-STATUS.
           SELECT LOG-FILE ASSIGN TO DYNAMIC WS-LOG-NAME
               ORGANIZATION INDEXED ACCESS MODE DYNAMIC
               RECORD KEY L-KEY FILE STATUS WS-LOG-STATUS.
       DATA DIVISION.
       FILE SECTION.
       FD DATA-FILE.
       01 DATA-RECORD.
          05 D-KEY               PIC 9(4).
          05 D-TEXT              PIC X(30).
       FD LOG-FILE.
       01 LOG-RECORD.
          05 L-KEY               PIC 9(10).
          05 L-TEXT              PIC X(315).
       WORKING-STORAGE SECTION.
       01 WS-ARGUMENTS           PIC X(300).
       01 WS-DIRECTORY           PIC X(250).
       01 WS-PAIRS-TEXT          PIC X(20).
       01 WS-PAIRS               PIC 9(9).
       01 WS-MODE                PIC X(10) VALUE SPACES.
       01 WS-COUNT               PIC 9(12) VALUE 0.
       01 WS-DATA-NAME           PIC X(300).
       01 WS-LOG-NAME            PIC X(300).
       01 WS-DATA-STATUS         PIC XX.
       01 WS-LOG-STATUS          PIC XX.
       01 WS-I                   PIC 9(9).
       01 WS-START               PIC X(21).
       01 WS-END                 PIC X(21).
       01 WS-START-HUNDREDTHS    PIC 9(12).
       01 WS-END-HUNDREDTHS      PIC 9(12).
       01 WS-ELAPSED             PIC 9(12).
       PROCEDURE DIVISION.
           ACCEPT WS-ARGUMENTS FROM COMMAND-LINE
           UNSTRING WS-ARGUMENTS DELIMITED BY ALL SPACES
               INTO WS-DIRECTORY WS-PAIRS-TEXT WS-MODE
           MOVE FUNCTION NUMVAL(WS-PAIRS-TEXT) TO WS-PAIRS
           STRING FUNCTION TRIM(WS-DIRECTORY) "/PEER.DAT"
               DELIMITED BY SIZE INTO WS-DATA-NAME
           STRING FUNCTION TRIM(WS-DIRECTORY) "/PEERLOG.DAT"
               DELIMITED BY SIZE INTO WS-LOG-NAME
           IF WS-MODE = "count"
               PERFORM COUNT-LOG
               STOP RUN
           END-IF

           OPEN OUTPUT DATA-FILE
           PERFORM VARYING WS-I FROM 0 BY 1 UNTIL WS-I > 999
               MOVE WS-I TO D-KEY
               MOVE "a record of thirty-four bytes" TO D-TEXT
               WRITE DATA-RECORD
           END-PERFORM
           CLOSE DATA-FILE
           OPEN INPUT DATA-FILE
           OPEN OUTPUT LOG-FILE
           MOVE ALL "L" TO L-TEXT
           IF WS-MODE = "kill"
               PERFORM KILL-LOOP
               STOP RUN
           END-IF

           MOVE FUNCTION CURRENT-DATE TO WS-START
           PERFORM VARYING WS-I FROM 1 BY 1 UNTIL WS-I > WS-PAIRS
               MOVE FUNCTION MOD(WS-I, 1000) TO D-KEY
               READ DATA-FILE KEY IS D-KEY
               IF WS-DATA-STATUS NOT = "00"
                   DISPLAY "read failed: " WS-DATA-STATUS
                   STOP RUN
               END-IF
               MOVE WS-I TO L-KEY
               WRITE LOG-RECORD
               IF WS-LOG-STATUS NOT = "00"
                   DISPLAY "write failed: " WS-LOG-STATUS
                   STOP RUN
               END-IF
           END-PERFORM
           MOVE FUNCTION CURRENT-DATE TO WS-END
           CLOSE DATA-FILE LOG-FILE

           COMPUTE WS-START-HUNDREDTHS =
               FUNCTION NUMVAL(WS-START(9:2)) * 360000
             + FUNCTION NUMVAL(WS-START(11:2)) * 6000
             + FUNCTION NUMVAL(WS-START(13:2)) * 100
             + FUNCTION NUMVAL(WS-START(15:2))
           COMPUTE WS-END-HUNDREDTHS =
               FUNCTION NUMVAL(WS-END(9:2)) * 360000
             + FUNCTION NUMVAL(WS-END(11:2)) * 6000
             + FUNCTION NUMVAL(WS-END(13:2)) * 100
             + FUNCTION NUMVAL(WS-END(15:2))
           IF WS-END-HUNDREDTHS < WS-START-HUNDREDTHS
               ADD 8640000 TO WS-END-HUNDREDTHS
           END-IF
           COMPUTE WS-ELAPSED = WS-END-HUNDREDTHS - WS-START-HUNDREDTHS
           DISPLAY "pairs " WS-PAIRS " hundredths " WS-ELAPSED
           STOP RUN.

       COUNT-LOG.
           OPEN INPUT LOG-FILE
           IF WS-LOG-STATUS NOT = "00"
               DISPLAY "records 0 open status " WS-LOG-STATUS
               STOP RUN
           END-IF
           PERFORM UNTIL WS-LOG-STATUS NOT = "00"
               READ LOG-FILE NEXT RECORD
               IF WS-LOG-STATUS = "00"
                   ADD 1 TO WS-COUNT
               END-IF
           END-PERFORM
           CLOSE LOG-FILE
           DISPLAY "records " WS-COUNT.

       KILL-LOOP.
           PERFORM VARYING WS-I FROM 1 BY 1 UNTIL WS-I > 999999998
               MOVE FUNCTION MOD(WS-I, 1000) TO D-KEY
               READ DATA-FILE KEY IS D-KEY
               MOVE WS-I TO L-KEY
               WRITE LOG-RECORD
               IF WS-LOG-STATUS = "00"
                   CALL "PEERACK"
               END-IF
           END-PERFORM.
