      *> A COBOL program whose first call is the record manager's:
      *> CALL "_BTRV" resolves through the program search of the
      *> run-time (COB_PRE_LOAD, COB_LIBRARY_PATH), before any program
      *> of the module has run; the installation comes from
      *> VELTRANO_HOME. An open of KOVIA03's data file, whatever it
      *> answers.
       IDENTIFICATION DIVISION.
       PROGRAM-ID. FIRSTBTRV.
       DATA DIVISION.
       WORKING-STORAGE SECTION.
       01 BT-OPERATION           PIC S9(4) COMP-5 VALUE 0.
       01 BT-STATUS              PIC S9(4) COMP-5 VALUE -1.
       01 BT-POSITION-BLOCK      PIC X(128) VALUE LOW-VALUES.
       01 BT-DATA                PIC X(64) VALUE LOW-VALUES.
       01 BT-DATA-LENGTH         PIC 9(4) COMP-5 VALUE 9.
       01 BT-KEY                 PIC X(64) VALUE "DATA\KOVIA03.DAT".
       01 BT-KEY-NUMBER          PIC S9(4) COMP-5 VALUE 0.
       01 BT-CONTEXT-TEXT        PIC X(15) VALUE SPACES.
       01 BT-CONTEXT-NUMBER      PIC S9(4) COMP-5 VALUE 0.
       01 BT-SHOWN               PIC -(5)9.
       PROCEDURE DIVISION.
           CALL "_BTRV" USING BT-OPERATION BT-STATUS BT-POSITION-BLOCK
                              BT-DATA BT-DATA-LENGTH BT-KEY
                              BT-KEY-NUMBER BT-CONTEXT-TEXT
                              BT-CONTEXT-NUMBER
           MOVE BT-STATUS TO BT-SHOWN
           DISPLAY "_BTRV answered " FUNCTION TRIM(BT-SHOWN)
           STOP RUN.
